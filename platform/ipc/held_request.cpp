#include "ipc/held_request.h"

#include <utility>

#include "app/main_thread.h"

namespace qov::platform {

HeldRequest::HeldRequest(WebKitURISchemeRequest* request) : request_(request) {
  if (request_) g_object_ref(request_);
}

HeldRequest::HeldRequest(HeldRequest&& other) noexcept
    : request_(std::exchange(other.request_, nullptr)),
      gone_(std::move(other.gone_)),
      let_go_(std::exchange(other.let_go_, false)) {}

HeldRequest& HeldRequest::operator=(HeldRequest&& other) noexcept {
  if (this != &other) {
    reset();
    request_ = std::exchange(other.request_, nullptr);
    gone_ = std::move(other.gone_);
    let_go_ = std::exchange(other.let_go_, false);
  }
  return *this;
}

bool HeldRequest::watch(std::shared_ptr<PageGone> gone) {
  if (!request_ || gone_ || let_go_) return !let_go_;
  // The engine holds every request it still waits for; ours alone means it has let go.
  if (G_OBJECT(request_)->ref_count == 1) {
    let_go_ = true;
    return false;
  }
  // The toggle reference takes the place of the plain one.
  gone_ = std::move(gone);
  g_object_add_toggle_ref(G_OBJECT(request_), &HeldRequest::on_toggle, gone_.get());
  g_object_unref(request_);
  return true;
}

bool HeldRequest::abandoned() const { return let_go_ || (gone_ && gone_->told()); }

void HeldRequest::reset() {
  WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
  const std::shared_ptr<PageGone> gone = std::move(gone_);
  let_go_ = false;
  if (!request) return;
  if (gone) {
    // `gone`, the toggle's data, is released only after this.
    g_object_remove_toggle_ref(G_OBJECT(request), &HeldRequest::on_toggle, gone.get());
  } else {
    g_object_unref(request);
  }
}

void HeldRequest::on_toggle(gpointer gone, GObject*, gboolean is_last) {
  // Told from the main loop, not from inside the engine's unref: a listener may
  // answer the call, which drops the toggle reference and frees the request.
  if (is_last) post_to_main([gone = static_cast<PageGone*>(gone)->shared_from_this()] { gone->tell(); });
}

}  // namespace qov::platform
