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
// Runs on the blocking pool; it is handed the application and the reason text.
using VerifyUser = std::expected<void, std::string> (*)(std::shared_ptr<platform::App> app, std::string reason);

Task dl_save(Call call, std::string token, nlohmann::json meta);
Task dl_info(Call call);
Task dl_take(Call call, std::string reason, VerifyUser verify);
Task dl_clear(Call call);

}  // namespace qov::devlogin
