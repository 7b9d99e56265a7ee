#include "net/request_target.h"

#include <arpa/inet.h>

#include <algorithm>

namespace qov::platform::http {
namespace {

using Failure = std::unexpected<std::string>;

constexpr bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool is_unreserved(unsigned char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
constexpr bool is_sub_delim(unsigned char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// Every "%" starts a pct-encoded triplet.
bool escapes_well_formed(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !is_hex(static_cast<unsigned char>(text[i + 1])) ||
        !is_hex(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// reg-name = *( unreserved / pct-encoded / sub-delims ); userinfo adds ":".
bool is_name(std::string_view text, bool colon_allowed) {
  for (unsigned char c : text) {
    if (!(is_unreserved(c) || is_sub_delim(c) || c == '%' || (colon_allowed && c == ':'))) return false;
  }
  return escapes_well_formed(text);
}

// IP-literal contents: an IPv6 address or "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ).
bool is_ip_literal(std::string_view inner) {
  if (!inner.empty() && (inner[0] == 'v' || inner[0] == 'V')) {
    const auto dot = inner.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == inner.size()) return false;
    if (!std::all_of(inner.begin() + 1, inner.begin() + static_cast<std::ptrdiff_t>(dot),
                     [](unsigned char c) { return is_hex(c); })) {
      return false;
    }
    return std::all_of(inner.begin() + static_cast<std::ptrdiff_t>(dot) + 1, inner.end(), [](unsigned char c) {
      return is_unreserved(c) || is_sub_delim(c) || c == ':';
    });
  }
  if (inner.empty() || inner.size() > 45) return false;
  const std::string copy(inner);
  in6_addr address{};
  return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

struct Authority {
  std::string host;
  bool has_colon = false;
  std::optional<std::uint16_t> port;
};

std::expected<std::uint16_t, std::string> parse_port(std::string_view digits) {
  unsigned long value = 0;
  for (unsigned char c : digits) {
    if (!is_digit(c)) return Failure("invalid port");
    value = value * 10 + (c - '0');
    if (value > 65535) return Failure("invalid port");
  }
  return static_cast<std::uint16_t>(value);
}

std::expected<Authority, std::string> parse_authority(std::string_view text, bool userinfo_allowed) {
  for (unsigned char c : text) {
    if (!(is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '[' || c == ']' || c == '%')) {
      return Failure("invalid uri character");
    }
  }
  std::string_view hostport = text;
  if (const auto at = text.find('@'); at != std::string_view::npos) {
    if (!userinfo_allowed || text.find('@', at + 1) != std::string_view::npos) return Failure("invalid authority");
    if (!is_name(text.substr(0, at), true)) return Failure("invalid authority");
    hostport = text.substr(at + 1);
  }

  Authority out;
  std::string_view rest;
  if (hostport.starts_with('[')) {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos || !is_ip_literal(hostport.substr(1, close - 1))) {
      return Failure("invalid authority");
    }
    out.host = std::string(hostport.substr(0, close + 1));
    rest = hostport.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return Failure("invalid authority");
  } else {
    const auto colon = hostport.find(':');
    const std::string_view host = hostport.substr(0, colon);
    if (host.empty() || !is_name(host, false)) return Failure("invalid authority");
    out.host = std::string(host);
    if (colon != std::string_view::npos) rest = hostport.substr(colon);
  }
  if (!rest.empty()) {
    out.has_colon = true;
    // An empty port is allowed by the grammar and means none.
    if (rest.size() > 1) {
      auto port = parse_port(rest.substr(1));
      if (!port) return std::unexpected(std::move(port.error()));
      out.port = *port;
    }
  }
  return out;
}

// The part after the authority (or a whole origin-form target): path, then an
// optional query, then an optional fragment, which is dropped.
std::expected<void, std::string> split_path(std::string_view text, RequestTarget& out) {
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    if (text.find('#', hash + 1) != std::string_view::npos) return Failure("invalid uri character");
    text = text.substr(0, hash);
  }
  const auto question = text.find('?');
  out.path = std::string(text.substr(0, question));
  if (question != std::string_view::npos) out.query = std::string(text.substr(question + 1));
  return {};
}

}  // namespace

std::string RequestTarget::path_and_query() const {
  if (path.empty() && !query) return "/";
  return query ? path + "?" + *query : path;
}

std::expected<RequestTarget, std::string> parse_request_target(std::string_view text) {
  if (text.empty()) return Failure("empty string");
  if (text.size() > kMaxRequestTarget) return Failure("uri too long");
  // Path and query take any visible character that does not end them, as pages'
  // URL objects leave some ("{", "|", "^") unescaped; nothing else may stand anywhere.
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; })) {
    return Failure("invalid uri character");
  }

  RequestTarget out;
  if (text[0] == '/') {
    auto split = split_path(text, out);
    if (!split) return std::unexpected(std::move(split.error()));
    return out;
  }

  const auto first_delim = text.find_first_of(":/?#");
  if (first_delim != std::string_view::npos && text.substr(first_delim).starts_with("://")) {
    const std::string_view scheme = text.substr(0, first_delim);
    if (scheme.size() > kMaxScheme) return Failure("scheme too long");
    if (scheme.empty() || !is_alpha(static_cast<unsigned char>(scheme[0])) ||
        !std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
          return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
        })) {
      return Failure("invalid scheme");
    }
    const std::string_view rest = text.substr(first_delim + 3);
    const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    if (authority_end == 0) return Failure("invalid authority");
    auto authority = parse_authority(rest.substr(0, authority_end), true);
    if (!authority) return std::unexpected(std::move(authority.error()));
    out.scheme = std::string(scheme);
    out.has_authority = true;
    out.host = std::move(authority->host);
    out.port = authority->port;
    auto split = split_path(rest.substr(authority_end), out);
    if (!split) return std::unexpected(std::move(split.error()));
    return out;
  }

  // An authority alone: host ":" port, then at most a query (and a fragment).
  const auto authority_end = std::min(text.find_first_of("?#"), text.size());
  const std::string_view authority_text = text.substr(0, authority_end);
  if (authority_text.find('/') != std::string_view::npos) return Failure("invalid format");
  auto authority = parse_authority(authority_text, false);
  if (!authority) return std::unexpected(std::move(authority.error()));
  if (!authority->has_colon) return Failure("invalid format");
  out.has_authority = true;
  out.host = std::move(authority->host);
  out.port = authority->port;
  auto split = split_path(text.substr(authority_end), out);
  if (!split) return std::unexpected(std::move(split.error()));
  return out;
}

}  // namespace qov::platform::http
