#pragma once
// The program's single page-command handler, which the framework calls for every
// page call that passed the permission check and names no plug-in command. (One
// entry serves every call; no separate one-shot form is needed.)

#include "ipc/call.h"

namespace qov::shell {

// For one of the program's 17 command names: takes the call over (moves it out)
// and returns true; the command answers it, at once ("app_log", "helper_key") or
// from a task on the runtime's workers. Any other name: returns false and leaves
// the call as it was, for the framework to answer. Never blocks.
bool dispatch_command(platform::Call& call);

}  // namespace qov::shell
