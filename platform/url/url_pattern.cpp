#include "url_pattern.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "detail/pattern_canon.h"
#include "detail/pattern_component.h"
#include "detail/pattern_split.h"
#include "glob.h"

namespace qov::url {
namespace {

using detail::compile_component;

// The standard's test for an IPv6 hostname pattern ("[...", "{[...", "\[...").
bool is_ipv6_hostname_pattern(std::string_view text) {
  if (text.size() < 2) return false;
  return text[0] == '[' || ((text[0] == '{' || text[0] == '\\') && text[1] == '[');
}

}  // namespace

bool UrlPattern::Component::matches(std::string_view value) const {
  return match_pieces(pieces, value);
}

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view text) {
  auto split = detail::split_pattern(text);
  if (!split) return std::unexpected(split.error());
  detail::PatternParts parts = std::move(*split);
  if (!parts.protocol) return std::unexpected("URL pattern has no protocol and there is no base URL");

  // The grant rule: an empty search or hash, and an empty or root pathname, match anything.
  if (!parts.search || parts.search->empty()) parts.search = "*";
  if (!parts.hash || parts.hash->empty()) parts.hash = "*";
  if (!parts.pathname || parts.pathname->empty() || *parts.pathname == "/") parts.pathname = "*";

  // What the standard does with the component texts of a pattern: strip the separators that
  // a component may still carry, then let absent components match anything.
  if (parts.protocol->ends_with(':')) parts.protocol->pop_back();
  if (parts.search->starts_with('?')) parts.search->erase(0, 1);
  if (parts.hash->starts_with('#')) parts.hash->erase(0, 1);
  for (auto* part : {&parts.username, &parts.password, &parts.hostname, &parts.port}) {
    if (!*part) *part = "*";
  }
  if (is_special_scheme(*parts.protocol)) {
    if (const auto port = default_port(*parts.protocol);
        port && *parts.port == std::to_string(*port)) {
      parts.port = "";
    }
  }

  UrlPattern pattern;
  pattern.text_ = std::string(text);
  const auto compile = [](Component& out, std::string_view name, const std::string& input,
                          const detail::Encoder& encode,
                          bool pathname_prefix) -> std::expected<void, std::string> {
    auto component = compile_component(name, input, encode, pathname_prefix);
    if (!component) return std::unexpected(component.error());
    out = std::move(*component);
    return {};
  };

  if (auto r = compile(pattern.protocol_, "protocol", *parts.protocol,
                       detail::canonicalize_protocol, false); !r) {
    return std::unexpected(r.error());
  }
  const bool special = detail::matches_special_scheme(pattern.protocol_);
  const detail::Encoder hostname_encoder =
      is_ipv6_hostname_pattern(*parts.hostname)
          ? detail::Encoder(detail::canonicalize_ipv6_hostname)
          : detail::Encoder([special](std::string_view value) {
              return detail::canonicalize_hostname(value, special);
            });
  const detail::Encoder pathname_encoder =
      special ? detail::Encoder(detail::canonicalize_pathname)
              : detail::Encoder(detail::canonicalize_opaque_pathname);

  for (auto r : {
           compile(pattern.username_, "username", *parts.username, detail::canonicalize_userinfo,
                   false),
           compile(pattern.password_, "password", *parts.password, detail::canonicalize_userinfo,
                   false),
           compile(pattern.hostname_, "hostname", *parts.hostname, hostname_encoder, false),
           compile(pattern.port_, "port", *parts.port, detail::canonicalize_port, false),
           compile(pattern.pathname_, "pathname", *parts.pathname, pathname_encoder, special),
           compile(pattern.search_, "search", *parts.search, detail::canonicalize_search, false),
           compile(pattern.hash_, "hash", *parts.hash, detail::canonicalize_hash, false),
       }) {
    if (!r) return std::unexpected(r.error());
  }
  return pattern;
}

namespace {
std::string_view or_empty(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view();
}
}  // namespace

bool UrlPattern::matches(const Url& url) const {
  return protocol_.matches(url.scheme) && username_.matches(url.username) &&
         password_.matches(url.password) && hostname_.matches(or_empty(url.host)) &&
         port_.matches(url.port ? std::to_string(*url.port) : std::string()) &&
         pathname_.matches(url.path) && search_.matches(or_empty(url.query)) &&
         hash_.matches(or_empty(url.fragment));
}

}  // namespace qov::url
