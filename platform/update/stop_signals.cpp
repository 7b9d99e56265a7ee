#include "update/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qov::platform::update {
namespace {

constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end, for the handler.
std::atomic<int> write_end_for_handler{-1};

// Async-signal-safe: one write of the signal's number, errno kept.
void on_stop_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  if (const int fd = write_end_for_handler.load(); fd >= 0) {
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_ = UniqueFd(ends[0]);
  write_end_ = UniqueFd(ends[1]);
  write_end_for_handler.store(write_end_.get());
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  installed_ = true;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    installed_ = sigaction(kStopSignals[i], &action, &previous_[i]) == 0 && installed_;
  }
}

StopSignals::~StopSignals() {
  if (write_end_) {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &previous_[i], nullptr);
  }
  write_end_for_handler.store(-1);
}

int StopSignals::received() {
  unsigned char byte = 0;
  if (received_ == 0 && read_end_ && read(read_end_.get(), &byte, 1) == 1) received_ = byte;
  return received_;
}

}  // namespace qov::platform::update
