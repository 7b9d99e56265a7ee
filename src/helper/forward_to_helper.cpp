#include "helper/forward_to_helper.h"

#include <charconv>
#include <new>
#include <string>
#include <utility>

#include "helper/reply_frame.h"
#include "net/http_syntax.h"

namespace qov::helper {
namespace {

namespace http = platform::http;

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
    if (std::from_chars(header.value.data(), end, length).ptr == end) return length;
  }
  return std::nullopt;
}

// Builds the frame while the answer arrives: the head once the answer's head is
// complete, then the body appended in place.
class FrameWriter {
 public:
  // `body_expected`: false for a HEAD request, whose answer names a length it never sends.
  FrameWriter(std::string origin, bool body_expected) : origin_(std::move(origin)), body_expected_(body_expected) {}

  void on_head(const http::Response& head) {
    if (head.status < 100 || head.status > 999) {
      unusable_ = true;  // a status the frame cannot carry
      return;
    }
    frame_ = reply_frame_head(static_cast<std::uint16_t>(head.status), answer_headers(head.headers, origin_));
    head_size_ = frame_.size();
    const auto length = body_expected_ ? content_length(head.headers) : std::nullopt;
    if (length && *length <= kMaxForwardBody) {
      try {
        frame_.reserve(frame_.size() + *length);
      } catch (const std::bad_alloc&) {
        // The body grows as it comes instead.
      }
    }
  }

  bool on_body(std::span<const std::uint8_t> piece) {
    if (!head_size_) return false;
    try {
      frame_.insert(frame_.end(), piece.begin(), piece.end());
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  bool has_head() const { return head_size_.has_value(); }
  bool unusable() const { return unusable_; }

  // The frame with the body read so far, or with none when the body failed.
  Bytes finish(bool body_complete) && {
    if (!body_complete) {
      frame_.resize(*head_size_);
      frame_.shrink_to_fit();
    }
    return std::move(frame_);
  }

 private:
  std::string origin_;
  bool body_expected_;
  Bytes frame_;
  std::optional<std::size_t> head_size_;
  bool unusable_ = false;
};

Bytes exchange(const ForwardRequest& request) {
  http::Request out;
  out.method = request.method;
  out.url = "http://127.0.0.1:" + std::to_string(*request.target.port) + request.target.path_and_query();
  out.headers.reserve(request.headers.size());
  for (const auto& header : request.headers) {
    // The client writes its own host and body length; the rest is the exchange's own.
    if (header.name == "host" || header.name == "connection" || header.name == "content-length" ||
        header.name == "accept-encoding") {
      continue;
    }
    out.headers.push_back(header);
  }
  out.body = request.body;
  out.timeout = kForwardLimit;
  out.max_body = kMaxForwardBody;
  out.path_as_is = true;

  FrameWriter writer(requested_origin(request.headers), request.method != "HEAD");
  const auto result = http::perform(
      out, [&](std::span<const std::uint8_t> piece) { return writer.on_body(piece); },
      [&](const http::Response& head) { writer.on_head(head); });
  if (writer.has_head()) return std::move(writer).finish(result.has_value());
  if (result || writer.unusable()) return helper_reply_frame(text_response(502, kForwardFailed));
  if (result.error().kind == http::ErrorKind::InvalidRequest) {
    return helper_reply_frame(text_response(400, result.error().text));
  }
  return helper_reply_frame(text_response(502, std::string(kLostHelper) + result.error().text));
}

}  // namespace

Bytes forward_to_helper(ForwardRequest request) {
  if (!is_companion(request.target)) return helper_reply_frame(text_response(403, kForwardRefusal));
  try {
    return exchange(request);
  } catch (const std::bad_alloc&) {
    return helper_reply_frame(text_response(502, kForwardFailed));
  }
}

}  // namespace qov::helper
