#include "net/http_client.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "net/curl_easy.h"

namespace qov::platform::http {
namespace {

using detail::HeadReader;

struct Exchange {
  const Request* request;
  const BodySink* body;
  const HeadSink* head;
  CURL* easy;
  HeadReader reader;
  bool head_sent = false;
  std::size_t received = 0;
  std::optional<ErrorKind> stopped;  // why a callback ended the transfer

  void send_head() {
    if (head_sent) return;
    head_sent = true;
    reader.take_status(easy);
    if (*head) (*head)(reader.response());
  }

  void header_line(std::string_view line) {
    if (reader.line(easy, line)) send_head();
  }

  bool body_piece(std::span<const std::uint8_t> piece) {
    send_head();
    received += piece.size();
    if (received > request->max_body) {
      stopped = ErrorKind::TooLarge;
      return false;
    }
    if (*body && !(*body)(piece)) {
      stopped = ErrorKind::Aborted;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* self) {
  static_cast<Exchange*>(self)->header_line(std::string_view(data, size * count));
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* self) {
  const std::span piece(reinterpret_cast<const std::uint8_t*>(data), size * count);
  return static_cast<Exchange*>(self)->body_piece(piece) ? size * count : 0;
}

int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<Exchange*>(self);
  if (!exchange->request->cancel->load()) return 0;
  exchange->stopped = ErrorKind::Aborted;
  return 1;
}

}  // namespace

std::expected<Response, Error> perform(const Request& request, const BodySink& body, const HeadSink& head) {
  auto prepared = detail::prepare_easy(request);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  CURL* e = prepared->easy.get();
  Exchange exchange{&request, &body, &head, e, {}, false, 0, std::nullopt};
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
  if (request.cancel) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = curl_easy_perform(e);
  if (code != CURLE_OK) {
    if (exchange.stopped == ErrorKind::TooLarge) {
      return std::unexpected(Error{ErrorKind::TooLarge, "the response body is larger than allowed"});
    }
    if (exchange.stopped == ErrorKind::Aborted && code == CURLE_ABORTED_BY_CALLBACK) {
      return std::unexpected(Error{ErrorKind::Aborted, "the transfer was cancelled"});
    }
    if (exchange.stopped == ErrorKind::Aborted) return std::unexpected(Error{ErrorKind::Aborted, "the receiver stopped the transfer"});
    return std::unexpected(detail::curl_error(code, prepared->error.get()));
  }
  exchange.send_head();
  return std::move(exchange.reader.response());
}

std::expected<FullResponse, Error> fetch(const Request& request) {
  FullResponse full;
  auto reserve = [&](const Response& head) {
    for (const auto& h : head.headers) {
      if (!detail::iequals(h.name, "content-length")) continue;
      std::size_t length = 0;
      const auto* end = h.value.data() + h.value.size();
      if (std::from_chars(h.value.data(), end, length).ptr == end && length <= request.max_body) {
        full.body.reserve(length);
      }
    }
  };
  auto collect = [&](std::span<const std::uint8_t> piece) {
    full.body.insert(full.body.end(), piece.begin(), piece.end());
    return true;
  };
  auto response = perform(request, collect, reserve);
  if (!response) return std::unexpected(std::move(response.error()));
  full.status = response->status;
  full.headers = std::move(response->headers);
  return full;
}

}  // namespace qov::platform::http
