#include "net/curl_easy.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "net/ssh_crypto.h"

namespace qov::platform::http::detail {
namespace {

// Names are tokens; values may hold tab and visible bytes (and obs-text), never
// CR, LF or NUL, which would let a caller's text add headers or end the request.
bool valid_header(const Header& h) {
  if (h.name.empty()) return false;
  for (unsigned char c : h.name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return std::none_of(h.value.begin(), h.value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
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

}  // namespace

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    start_ssh_without_crypto();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

std::expected<PreparedEasy, Error> prepare_easy(const Request& request) {
  global_init();
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; })) {
    return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid HTTP method"});
  }
  for (const auto& h : request.headers) {
    if (!valid_header(h)) return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid header: " + h.name});
  }
  PreparedEasy out;
  out.easy.reset(curl_easy_init());
  if (!out.easy) return std::unexpected(Error{ErrorKind::Transfer, "could not create an HTTP exchange"});

  // curl would otherwise add headers of its own; an empty value removes them.
  std::vector<std::string> lines;
  lines.reserve(request.headers.size() + 3);
  for (const auto& h : request.headers) {
    lines.push_back(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!has_header(request.headers, name)) lines.push_back(std::string(name) + ":");
  }
  curl_slist* raw_list = nullptr;
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(raw_list, line.c_str());
    if (!next) {
      curl_slist_free_all(raw_list);
      return std::unexpected(Error{ErrorKind::Transfer, "out of memory"});
    }
    raw_list = next;
  }
  out.headers.reset(raw_list);
  out.error = std::make_unique<char[]>(CURL_ERROR_SIZE);
  out.error[0] = '\0';

  CURL* e = out.easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, out.error.get());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, out.headers.get());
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
  if (request.buffer_size > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_size));

  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (!request.body.empty() || request.method != "GET") {
    // POSTFIELDS sends the caller's bytes in place, without a copy.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                     request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && !request.body.empty()) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
  }
  return out;
}

bool HeadReader::line(CURL* easy, std::string_view text) {
  // A status line starts a new response (an interim 1xx one may come first).
  if (text.starts_with("HTTP/")) {
    response_.headers.clear();
    return false;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    // The blank line that ends a head: a final answer's head is complete, so the
    // receiver hears of it even when no body follows or the body fails.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return trim(text).empty() && status >= 200;
  }
  response_.headers.push_back({std::string(text.substr(0, colon)), std::string(trim(text.substr(colon + 1)))});
  return false;
}

void HeadReader::take_status(CURL* easy) { curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response_.status); }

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

}  // namespace qov::platform::http::detail
