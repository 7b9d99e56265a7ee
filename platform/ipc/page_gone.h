#pragma once
// The news that the page behind a call has gone: its document replaced, its web
// view destroyed, the engine dropping the call or closing its answer early. Work
// that runs for the call (a forward, say) listens, and stops when it comes.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qov::platform {

class PageGone : public std::enable_shared_from_this<PageGone> {
 public:
  // Runs `listener` once when the page goes; at once, here, when it has gone already.
  void listen(std::function<void()> listener) {
    {
      std::lock_guard lock(mutex_);
      if (!gone_) {
        listeners_.push_back(std::move(listener));
        return;
      }
    }
    listener();
  }

  // The page has gone; only the first call counts. Listeners run on this thread.
  void tell() {
    std::vector<std::function<void()>> listeners;
    {
      std::lock_guard lock(mutex_);
      if (gone_) return;
      gone_ = true;
      listeners.swap(listeners_);
    }
    for (auto& listener : listeners) listener();
  }

  bool told() const {
    std::lock_guard lock(mutex_);
    return gone_;
  }

 private:
  mutable std::mutex mutex_;
  bool gone_ = false;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace qov::platform
