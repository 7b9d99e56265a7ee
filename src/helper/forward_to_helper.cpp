#include "helper/forward_to_helper.h"

#include <charconv>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "helper/reply_frame.h"
#include "net/http_syntax.h"
#include "net/transfers.h"

namespace qov::helper {
namespace {

namespace http = platform::http;

// The most bytes curl hands over at once: large pieces, few wake-ups.
constexpr std::size_t kForwardPiece = std::size_t{512} << 10;

bool is_named(const http::Header& header, std::string_view lower_name) {
  return http::equals_ignoring_case(header.name, lower_name);
}

bool is_companion(const http::RequestTarget& target) {
  return target.has_authority && target.host == "127.0.0.1" && target.port && *target.port >= kFirstHelperPort &&
         *target.port <= kLastHelperPort;
}

// The "origin" header the page asked to send, when it is plain text.
std::string requested_origin(const std::vector<http::Header>& headers) {
  for (const auto& header : headers) {
    if (header.name == "origin") return http::is_visible_text(header.value) ? header.value : std::string();
  }
  return {};
}

// The companion's headers less the hop-by-hop ones, with the page's origin allowed
// when the companion names none itself.
std::vector<http::Header> answer_headers(const std::vector<http::Header>& received, const std::string& origin) {
  std::vector<http::Header> out;
  out.reserve(received.size() + 1);
  bool has_allow_origin = false;
  for (const auto& header : received) {
    if (is_named(header, "access-control-allow-origin")) has_allow_origin = true;
    if (is_named(header, "connection") || is_named(header, "content-length") ||
        is_named(header, "transfer-encoding")) {
      continue;
    }
    out.push_back({http::ascii_lower(header.name), header.value});
  }
  if (!origin.empty() && !has_allow_origin) out.push_back({"access-control-allow-origin", origin});
  return out;
}

std::optional<std::size_t> content_length(const std::vector<http::Header>& headers) {
  for (const auto& header : headers) {
    if (!is_named(header, "content-length")) continue;
    std::size_t length = 0;
    const char* end = header.value.data() + header.value.size();
    const auto [at, error] = std::from_chars(header.value.data(), end, length);
    if (!header.value.empty() && error == std::errc() && at == end) return length;
  }
  return std::nullopt;
}

// Passes one answer on to the page's call while it arrives. Lives in the
// exchange's callbacks, all of which run on the transfer thread.
class AnswerRelay : public std::enable_shared_from_this<AnswerRelay> {
 public:
  AnswerRelay(std::shared_ptr<platform::Responder> responder, std::string origin, bool body_expected)
      : responder_(std::move(responder)), origin_(std::move(origin)), body_expected_(body_expected) {}

  void set_transfer(const std::shared_ptr<http::Transfer>& transfer) {
    bool cancel = false;
    bool resume = false;
    {
      std::lock_guard lock(transfer_mutex_);
      transfer_ = transfer;
      cancel = cancel_missed_;
      resume = std::exchange(resume_missed_, false);
    }
    if (cancel) return transfer->cancel();
    if (resume) transfer->resume();
  }

  // The page that made the call has gone: its exchange ends now, whatever its state.
  void cancel() { on_transfer(&AnswerRelay::cancel_missed_, &http::Transfer::cancel); }

  bool on_head(const http::Response& head) {
    if (head.status < 100 || head.status > 999) {
      unusable_ = true;  // a status the frame cannot carry
      return false;
    }
    const auto length = body_expected_ && carries_body(head.status) ? content_length(head.headers) : std::nullopt;
    if (length && *length > kMaxForwardBody) {
      over_cap_ = true;
      return false;
    }
    const Bytes frame_head =
        reply_frame_head(static_cast<std::uint16_t>(head.status), answer_headers(head.headers, origin_));
    std::optional<std::uint64_t> total;
    if (length) total = frame_head.size() + *length;
    writer_ = responder_->resolve_stream(total);
    // Weakly: the writer keeps this callback, and this relay keeps the writer.
    writer_->when_room([relay = weak_from_this()] {
      if (auto self = relay.lock()) self->resume();
    });
    return writer_->offer(frame_head) == platform::BodyWriter::Offer::taken;
  }

  http::Intake on_body(std::span<const std::uint8_t> piece) {
    switch (writer_->offer(piece)) {
      case platform::BodyWriter::Offer::taken:
        return http::Intake::taken;
      case platform::BodyWriter::Offer::full:
        return http::Intake::pause;
      case platform::BodyWriter::Offer::gone:
        break;
    }
    return http::Intake::abort;
  }

  void on_done(const std::expected<http::Response, http::Error>& result) {
    if (writer_) {
      // The head went out: only a complete body may end the call well.
      if (result) {
        writer_->finish();
      } else if (result.error().kind == http::ErrorKind::TooLarge) {
        writer_->fail(std::string(kForwardFailed));
      } else {
        writer_->fail(std::string(kLostHelper) + result.error().text);
      }
      return;
    }
    if (result || unusable_ || over_cap_) return answer(text_response(502, kForwardFailed));
    if (result.error().kind == http::ErrorKind::InvalidRequest) return answer(text_response(400, result.error().text));
    answer(text_response(502, std::string(kLostHelper) + result.error().text));
  }

  void answer(const ForwardAnswer& own) { responder_->resolve_bytes(helper_reply_frame(own)); }

 private:
  // Answers to these never have a body, whatever length they name.
  static bool carries_body(long status) { return status >= 200 && status != 204 && status != 304; }

  // The exchange may have paused before start_transfer returned: the transfer is
  // looked up when room comes, not when the head came.
  void resume() { on_transfer(&AnswerRelay::resume_missed_, &http::Transfer::resume); }

  // Does `step` to the exchange, or leaves it to set_transfer (through `missed`)
  // when start_transfer has not returned yet.
  void on_transfer(bool AnswerRelay::*missed, void (http::Transfer::*step)()) {
    std::shared_ptr<http::Transfer> transfer;
    {
      std::lock_guard lock(transfer_mutex_);
      transfer = transfer_.lock();
      if (!transfer) this->*missed = true;
    }
    if (transfer) (transfer.get()->*step)();
  }

  std::shared_ptr<platform::Responder> responder_;  // outlives writer_, which may point into it
  std::string origin_;
  bool body_expected_;
  std::shared_ptr<platform::BodyWriter> writer_;
  std::mutex transfer_mutex_;
  std::weak_ptr<http::Transfer> transfer_;
  bool resume_missed_ = false;
  bool cancel_missed_ = false;
  bool unusable_ = false;
  bool over_cap_ = false;
};

void start_exchange(ForwardRequest& request, const std::shared_ptr<platform::Responder>& responder) {
  http::Request out;
  out.method = request.method;
  out.url = "http://127.0.0.1:" + std::to_string(*request.target.port) + request.target.path_and_query();
  out.headers.reserve(request.headers.size());
  for (const auto& header : request.headers) {
    // The client writes its own host and body framing; the rest is the exchange's own.
    if (header.name == "host" || header.name == "connection" || header.name == "content-length" ||
        header.name == "transfer-encoding" || header.name == "accept-encoding") {
      continue;
    }
    out.headers.push_back(header);
  }
  out.timeout = kForwardLimit;
  out.max_body = kMaxForwardBody;
  out.path_as_is = true;
  out.buffer_size = kForwardPiece;

  auto relay = std::make_shared<AnswerRelay>(responder, requested_origin(request.headers), request.method != "HEAD");
  // Weakly: the responder keeps this listener, and the relay keeps the responder.
  responder->when_gone([weak = std::weak_ptr<AnswerRelay>(relay)] {
    if (auto self = weak.lock()) self->cancel();
  });
  http::TransferSinks sinks;
  sinks.head = [relay](const http::Response& head) { return relay->on_head(head); };
  sinks.body = [relay](std::span<const std::uint8_t> piece) { return relay->on_body(piece); };
  sinks.done = [relay](std::expected<http::Response, http::Error> result) { relay->on_done(result); };
  relay->set_transfer(http::start_transfer(std::move(out), std::move(request.body), std::move(sinks)));
}

}  // namespace

void forward_to_helper(ForwardRequest request, std::shared_ptr<platform::Responder> responder) {
  if (!is_companion(request.target)) {
    responder->resolve_bytes(helper_reply_frame(text_response(403, kForwardRefusal)));
    return;
  }
  try {
    start_exchange(request, responder);
  } catch (const std::bad_alloc&) {
    responder->resolve_bytes(helper_reply_frame(text_response(502, kForwardFailed)));
  }
}

}  // namespace qov::helper
