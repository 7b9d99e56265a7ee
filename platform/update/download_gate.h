#pragma once
// Lets the end of the process stop running update downloads and wait until they
// have removed their partial files. A download holds the gate while it may leave
// files behind; once the gate is closed no new download starts and running ones
// end at their next chance (the HTTP client looks at the flag about once a second).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace qov::platform::update {

class DownloadGate {
 public:
  class Hold {
   public:
    explicit Hold(DownloadGate& gate) : gate_(&gate) {}
    Hold(Hold&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    ~Hold() { release(); }
    // Ends the hold early: what follows leaves nothing behind to clean up.
    void release() {
      if (gate_) gate_->leave();
      gate_ = nullptr;
    }

   private:
    DownloadGate* gate_;
  };

  // A hold, or none once the gate is closed.
  std::optional<Hold> enter() {
    std::lock_guard lock(mutex_);
    if (closed_.load()) return std::nullopt;
    ++holders_;
    return std::optional<Hold>(std::in_place, *this);
  }

  const std::atomic<bool>& closed_flag() const { return closed_; }
  bool closed() const { return closed_.load(); }

  // Closes the gate and waits until every hold has ended.
  void close_and_wait() {
    std::unique_lock lock(mutex_);
    closed_.store(true);
    idle_.wait(lock, [this] { return holders_ == 0; });
  }

 private:
  void leave() {
    std::lock_guard lock(mutex_);
    if (--holders_ == 0) idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::atomic<bool> closed_{false};
  std::size_t holders_ = 0;
};

}  // namespace qov::platform::update
