#pragma once
// What every measured run gets of its own, so that runs start equally cold and
// never touch the desktop session: a scratch directory (the home of the run) and a
// private session bus.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qov::bench {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A dbus-daemon started for the run and ended (and waited for) with it.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// An in-process measured run: its own home and session bus, set in the environment
// before GLib reads them. finish() ends the web engine's helpers (they may still
// write into the home), then the bus, then removes the home, and exits with `code`
// without static clean-up (the shell's worker threads may still run).
class IsolatedRun {
 public:
  IsolatedRun();
  [[noreturn]] void finish(int code);

 private:
  std::optional<ScratchDir> scratch_;
  std::optional<SessionBus> bus_;
};

// Makes this process the reaper of its orphaned descendants (the web engine's
// helpers, the forked bus daemon), so that it can wait for each of them to end.
void become_subreaper();

// Sends SIGKILL to the process group led by our child `leader` and reaps its members
// until none is left (or `max_wait_ms` passed): the web engine's helpers of one run
// must be gone before the next starts.
void kill_group_and_wait(pid_t leader, int max_wait_ms);

}  // namespace qov::bench
