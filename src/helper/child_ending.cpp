#include "helper/child_ending.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/fatal.h"
#include "core/unique_fd.h"

namespace qov::helper {
namespace {

using platform::UniqueFd;
using Clock = std::chrono::steady_clock;

// Our child is gone once it is collected here, or when it is no longer ours to
// collect (someone else did). Only a child not yet collected may be signalled: its
// process identifier cannot have been given to another process.
bool collected(pid_t pid) {
  for (;;) {
    const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
    if (got == pid) return true;
    if (got == 0) return false;
    if (errno != EINTR) return true;
  }
}

void collect_blocking(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Waits until the child ends or the deadline passes; true when it was collected.
bool collected_by(pid_t pid, Clock::time_point deadline) {
  // A process descriptor becomes readable when the child ends, so the wait wakes
  // at once; without one, look again every few milliseconds.
  const UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    if (collected(pid)) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (handle) {
      pollfd ready{handle.get(), POLLIN, 0};
      (void)::poll(&ready, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

}  // namespace

void end_child(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0 || collected(pid)) return;
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  if (collected_by(pid, Clock::now() + grace)) return;
  ::kill(pid, SIGKILL);
  collect_blocking(pid);
}

void kill_child(pid_t pid) {
  if (pid <= 0 || collected(pid)) return;
  ::kill(pid, SIGKILL);
  if (collected(pid)) return;
  try {
    std::thread([pid] {
      platform::set_thread_name("helper-reaper");
      collect_blocking(pid);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the killed child stays a zombie until the shell ends.
  }
}

}  // namespace qov::helper
