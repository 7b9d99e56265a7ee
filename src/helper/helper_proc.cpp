#include "helper/helper_proc.h"

#include <signal.h>

#include "app/app.h"

namespace qov::helper {

std::atomic<bool> keep_helper_running{false};
std::atomic<bool> helper_installing{false};

HelperProc& helper_proc_state(const platform::App& app) { return app.state<HelperProc>(); }

void stop_helper(const platform::App& app) {
  keep_helper_running.exchange(false);
  HelperProc& proc = helper_proc_state(app);
  std::lock_guard guard(proc.lock);
  if (auto child = std::exchange(proc.child, std::nullopt); child && child->pid > 0 && !child->exit_status) {
    ::kill(child->pid, SIGKILL);  // best effort; the process is not waited for
  }
}

}  // namespace qov::helper
