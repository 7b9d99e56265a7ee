#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace qov::platform::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Names are tokens; values may hold tab and visible bytes (and obs-text), never
// CR, LF or NUL, which would let a caller's text add headers or end the request.
bool valid_header(const Header& h) {
  if (h.name.empty()) return false;
  for (unsigned char c : h.name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return std::none_of(h.value.begin(), h.value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct Exchange {
  const Request* request;
  const BodySink* body;
  const HeadSink* head;
  Response response;
  bool head_sent = false;
  std::size_t received = 0;
  std::optional<ErrorKind> stopped;  // why a callback ended the transfer
  CURL* easy = nullptr;

  void send_head() {
    if (head_sent) return;
    head_sent = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (*head) (*head)(response);
  }

  // One header line; a status line starts a new response (an interim 1xx one may
  // come first).
  void header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      response.headers.clear();
      return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      // The blank line that ends a head: a final answer's head is complete, so the
      // receiver hears of it even when no body follows or the body fails.
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (trim(line).empty() && status >= 200) send_head();
      return;
    }
    response.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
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

Error curl_error(CURLcode code, const char* detail) {
  ErrorKind kind = ErrorKind::Transfer;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
      kind = ErrorKind::Connect;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      kind = ErrorKind::Timeout;
      break;
    default:
      break;
  }
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) text += std::string(": ") + detail;
  return Error{kind, std::move(text)};
}

}  // namespace

std::expected<Response, Error> perform(const Request& request, const BodySink& body, const HeadSink& head) {
  global_init();
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; })) {
    return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid HTTP method"});
  }
  curl_slist* raw_list = nullptr;
  for (const auto& h : request.headers) {
    if (!valid_header(h)) return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid header: " + h.name});
  }
  EasyPtr easy(curl_easy_init());
  if (!easy) return std::unexpected(Error{ErrorKind::Transfer, "could not create an HTTP exchange"});

  // curl would otherwise add headers of its own; an empty value removes them.
  std::vector<std::string> lines;
  lines.reserve(request.headers.size() + 3);
  for (const auto& h : request.headers) {
    lines.push_back(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!has_header(request.headers, name)) lines.push_back(std::string(name) + ":");
  }
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(raw_list, line.c_str());
    if (!next) {
      curl_slist_free_all(raw_list);
      return std::unexpected(Error{ErrorKind::Transfer, "out of memory"});
    }
    raw_list = next;
  }
  SlistPtr list(raw_list);

  Exchange exchange{&request, &body, &head, {}, false, 0, std::nullopt, easy.get()};
  char detail[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
  if (request.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  }
  if (!request.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.path_as_is) curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }
  if (request.cancel) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (!request.body.empty() || request.method != "GET") {
    // POSTFIELDS sends the caller's bytes in place, without a copy.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && !request.body.empty()) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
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
    return std::unexpected(curl_error(code, detail));
  }
  exchange.send_head();
  return std::move(exchange.response);
}

std::expected<FullResponse, Error> fetch(const Request& request) {
  FullResponse full;
  auto reserve = [&](const Response& head) {
    for (const auto& h : head.headers) {
      if (!iequals(h.name, "content-length")) continue;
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
