#pragma once
// The device-login page commands. The dispatcher reads their arguments; each body
// answers its call once. The token never leaves the store except through dl_take,
// and only after the platform's user verification succeeds.

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "ipc/call.h"

namespace qov::devlogin {

using platform::Call;
using platform::runtime::Task;

// The platform's user verification: success, or the text the call rejects with.
// It is handed the application and the reason text.
using VerifyUser = std::expected<void, std::string> (*)(std::shared_ptr<platform::App> app, std::string reason);

// Where the verification runs: one that waits (for the user, say) on the blocking
// pool; one that answers at once on the task's own worker, which spares the call
// two thread hops.
enum class VerifyRuns { on_blocking_pool, on_worker };

Task dl_save(Call call, std::string token, nlohmann::json meta);
Task dl_info(Call call);
Task dl_take(Call call, std::string reason, VerifyUser verify, VerifyRuns where = VerifyRuns::on_blocking_pool);
Task dl_clear(Call call);

}  // namespace qov::devlogin
