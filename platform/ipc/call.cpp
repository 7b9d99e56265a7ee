/*
 * Gives Responder a default resolve_stream: a CollectedBody gathers every offered piece under a
 * mutex and answers the responder once, resolving with the whole body on finish or rejecting on
 * fail. Whichever of those comes first wins; later offers return gone.
 */
#include "ipc/call.h"

#include <mutex>
#include <utility>

namespace qov::platform {
namespace {

// For responders that can only answer whole: the body is gathered, then resolved.
class CollectedBody final : public BodyWriter {
 public:
  CollectedBody(Responder& responder, std::optional<std::uint64_t> length) : responder_(responder) {
    // The announced length only reserves room; a body of another size is still collected whole.
    if (length) body_.reserve(static_cast<std::size_t>(*length));
  }
  Offer offer(std::span<const std::uint8_t> piece) override {
    std::lock_guard lock(mutex_);
    if (ended_) return Offer::gone;
    body_.insert(body_.end(), piece.begin(), piece.end());
    return Offer::taken;
  }
  // Offers are never refused as full, so the callback is never needed.
  void when_room(std::function<void()>) override {}
  void finish() override {
    Bytes body;
    {
      std::lock_guard lock(mutex_);
      if (std::exchange(ended_, true)) return;
      body.swap(body_);
    }
    responder_.resolve_bytes(std::move(body));
  }
  void fail(std::string message) override {
    {
      std::lock_guard lock(mutex_);
      if (std::exchange(ended_, true)) return;
      // Swapping with an empty buffer frees the memory rather than just clearing it.
      Bytes().swap(body_);
    }
    responder_.reject_text(std::move(message));
  }

 private:
  Responder& responder_;
  std::mutex mutex_;
  Bytes body_;
  bool ended_ = false;
};

}  // namespace

std::shared_ptr<BodyWriter> Responder::resolve_stream(std::optional<std::uint64_t> length) {
  return std::make_shared<CollectedBody>(*this, length);
}

}  // namespace qov::platform
