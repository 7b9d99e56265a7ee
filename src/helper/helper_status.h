#pragma once
// The companion's situation as the page command "helper_status" reports it.

#include <optional>

#include <nlohmann/json.hpp>

#include "helper/health_probe.h"

namespace qov::platform {
class App;
}

namespace qov::helper {

// The status command's probe, run on the blocking pool.
std::optional<HealthAnswer> helper_status_probe();

// The HelperStatus object for a probe's result, its other members read now:
// "installed", "installing", "keep", "legacy", "managed", "node", "running".
nlohmann::json helper_status_object(const platform::App& app, const std::optional<HealthAnswer>& running);

}  // namespace qov::helper
