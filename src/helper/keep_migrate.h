#pragma once
// The pool tasks of the page commands "helper_keep" and "helper_migrate".

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace qov::platform {
class App;
}

namespace qov::helper {

// A migration waits this long after stopping the older companion before it starts
// the shell's own.
inline constexpr std::chrono::seconds kMigrateStartDelay{2};

// helper_keep's start: start_helper's result.
std::expected<void, std::string> start_helper_task(const std::shared_ptr<platform::App>& app);

// helper_migrate's start of an installed companion: sleeps kMigrateStartDelay on
// the pool thread, then start_helper's result.
std::expected<void, std::string> restart_helper_later(const std::shared_ptr<platform::App>& app);

}  // namespace qov::helper
