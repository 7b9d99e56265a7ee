#pragma once
// Keeping the companion running without the page's help: the start at launch and
// the supervisor that restarts it after three failed health probes in a row.

#include <memory>

namespace qov::platform {
class App;
}

namespace qov::helper {

// Once, on a thread of its own at set-up: starts the installed companion when none
// answers (and asks for it to be kept running), then starts the supervisor thread
// and returns.
void helper_startup(std::shared_ptr<platform::App> app);

// Entry of the supervisor thread.
void supervisor_thread_main(std::shared_ptr<platform::App> app);

// Every 5 seconds, while the companion is to be kept running and no install runs,
// probes it; on the third failed probe in a row ends the old child (asked, then
// killed after a short grace, and collected) and starts the companion again.
// Never returns.
[[noreturn]] void supervise_helper(const platform::App& app);

}  // namespace qov::helper
