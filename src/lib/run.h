#pragma once
// The program's entry and the order in which the application shell is put
// together.

#include "app/window.h"

namespace qov::shell {

// Prepares the process (standard descriptors, SIGPIPE, the stack-overflow guard)
// and calls run.
[[noreturn]] void program_main();

// Configures the shell, builds the application context on a thread of its own,
// builds the shell and runs the event loop. Never returns.
[[noreturn]] void run();

// The application's answer to the web engine's permission requests.
platform::PermissionAnswer permission_policy(WebKitWebView* web_view, platform::PermissionKind kind);

}  // namespace qov::shell
