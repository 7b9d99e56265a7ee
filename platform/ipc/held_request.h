#pragma once
// A page-call request that the shell holds until it answers it. The engine holds
// each request too, while the page waits, and lets go when the page stops waiting
// (the call aborted, the page reloaded or navigated away, the web view destroyed).
// A watched request is held through a toggle reference, which tells the shell when
// it has become the only holder: the page is gone. Main thread only.

#include <webkit2/webkit2.h>

#include <memory>

#include "ipc/page_gone.h"

namespace qov::platform {

class HeldRequest {
 public:
  HeldRequest() = default;
  // Adds a reference of the shell's own.
  explicit HeldRequest(WebKitURISchemeRequest* request);
  HeldRequest(HeldRequest&& other) noexcept;
  HeldRequest& operator=(HeldRequest&& other) noexcept;
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;
  ~HeldRequest() { reset(); }

  WebKitURISchemeRequest* get() const { return request_; }
  explicit operator bool() const { return request_ != nullptr; }

  // From now on `gone` is told (from the main loop) when the engine lets go of the
  // request. False when it has let go already: the caller tells `gone` itself. Once
  // only; later calls change nothing and return true.
  [[nodiscard]] bool watch(std::shared_ptr<PageGone> gone);

  // True once the engine no longer waits for an answer: writing one is pointless.
  bool abandoned() const;

  // Drops the shell's reference (answering ends the watch: the engine may let go of
  // an answered request at any time).
  void reset();

 private:
  static void on_toggle(gpointer gone, GObject* request, gboolean is_last);

  WebKitURISchemeRequest* request_ = nullptr;
  std::shared_ptr<PageGone> gone_;  // set while the reference is a toggle one
  bool let_go_ = false;             // the engine had let go before the watch began
};

}  // namespace qov::platform
