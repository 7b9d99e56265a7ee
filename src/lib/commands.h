#pragma once
// The bodies of the program's page commands, one function each. The dispatcher
// reads a command's arguments (in a task, for the fifteen that run as tasks) and
// hands them over already typed; each body answers its call exactly once.
// Bodies that run as tasks are coroutines started on a worker thread.

#include <string>

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "devlogin/commands.h"
#include "helper/commands.h"
#include "ipc/call.h"

namespace qov::shell::commands {

using platform::Call;
using platform::runtime::Task;

// Answered at once, on the calling (main) thread.
void app_log(Call call, std::string msg);
using helper::helper_key;

// Run as tasks.
Task start_url(Call call);
Task push_register(Call call);
Task push_state(Call call);
Task haptic(Call call, std::string kind);
Task bio_status(Call call);
Task bio_auth(Call call, std::string reason);
using devlogin::dl_save;
using devlogin::dl_info;
Task dl_take(Call call, std::string reason);  // with this platform's user verification
using devlogin::dl_clear;
using helper::helper_keep;
using helper::helper_http;
using helper::helper_migrate;
using helper::helper_install;
using helper::helper_status;

}  // namespace qov::shell::commands
