#pragma once
// The running companion child process and the flags that say whether it should be
// kept running and whether an install is under way.

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

namespace qov::helper {

// Handle of a started companion child. Dropping it neither signals nor waits for
// the process, so whoever takes it out of HelperProc ends and collects the child
// (child_ending.h).
struct ChildHandle {
  pid_t pid = -1;
  std::optional<int> exit_status;  // the wait status, once collected
};

// Shared record: a lock around the optional handle of the running companion.
struct HelperProc {
  static constexpr std::string_view kTypeName = "qov_connect_lib::helper::HelperProc";
  // Held only for short steps on the handle; never while probing or waiting.
  std::mutex lock;
  std::optional<ChildHandle> child;
  // Makes probe, start and store (and the ending of a child that is replaced) one
  // step, so that two starts at once cannot both run a companion. Taken before
  // `lock`, never while it is held; stop_helper does not take it.
  std::mutex start_lock;
};

// The companion should be kept running; cleared only by stop_helper. A child is
// stored in HelperProc only while it is set.
extern std::atomic<bool> keep_helper_running;
// An install is running.
extern std::atomic<bool> helper_installing;

}  // namespace qov::helper
