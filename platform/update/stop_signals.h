#pragma once
// The signals that ask a process to end (SIGTERM, SIGHUP, SIGINT), caught and
// turned into a readable descriptor (a self-pipe), so that the privileged step
// chooses when to stop: at once while it only prepares, never while the package
// tool runs. Caught rather than blocked: a blocked signal still ends the process
// through any other thread that has it unblocked. One instance at a time.

#include <signal.h>

#include <array>

#include "core/unique_fd.h"

namespace qov::platform::update {

class StopSignals {
 public:
  // Catches them; the earlier dispositions are back at the end. Programs started
  // meanwhile get the default ones, as exec resets caught signals.
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  bool ok() const { return installed_; }
  // Readable once a stop signal has arrived.
  int fd() const { return read_end_.get(); }
  // The first stop signal that arrived, or 0. Never blocks.
  int received();

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
  std::array<struct sigaction, 3> previous_{};
  bool installed_ = false;
  int received_ = 0;
};

}  // namespace qov::platform::update
