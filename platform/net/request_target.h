#pragma once
// The target of an HTTP request as RFC 3986 and RFC 9112 write it: an absolute URI
// with scheme and authority ("http://127.0.0.1:4488/a?b"), an authority alone
// ("127.0.0.1:4488"), or a path beginning with "/"; each with an optional query.
// A fragment is accepted and dropped. Failures are short texts that reach the page
// unchanged: "empty string", "uri too long", "invalid uri character",
// "invalid scheme", "scheme too long", "invalid authority", "invalid port",
// "invalid format".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qov::platform::http {

struct RequestTarget {
  std::string scheme;  // empty when the target has none; as written
  bool has_authority = false;
  // The authority's host as written, without user information and port ("[::1]"
  // keeps its brackets); empty without an authority.
  std::string host;
  std::optional<std::uint16_t> port;  // only when written with digits
  std::string path;                   // as written; may be empty
  std::optional<std::string> query;   // without its "?"

  // The path and query as they go on a request line: "/" when both are absent.
  std::string path_and_query() const;
};

inline constexpr std::size_t kMaxRequestTarget = 65534;
inline constexpr std::size_t kMaxScheme = 64;

std::expected<RequestTarget, std::string> parse_request_target(std::string_view text);

}  // namespace qov::platform::http
