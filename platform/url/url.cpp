/*
 * Url's serialization, the setters that rerun basic_parse on the existing Url from one component's
 * start state, and the top-level parse entry, plus the tables of special schemes and default
 * ports.
 */
#include "url.h"

#include <string>
#include <string_view>

#include "detail/parser.h"

namespace qov::url {

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // "file" is special but has no default port, so it falls through to nullopt like non-special
  // schemes.
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // Credentials and "@" appear only when the username or password is non-empty, and ":" only
    // with a password.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  // Without "/." a path like "//x" on a host-less URL would read back as a host.
  if (!host && !opaque_path && path.starts_with("//")) out += "/.";
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

void Url::set_pathname(std::string_view pathname) {
  if (opaque_path) return;
  // The path is cleared first so the parser's output replaces it rather than adding to it.
  path.clear();
  detail::basic_parse(pathname, *this, detail::StartState::kPathStart);
}

void Url::set_query(std::optional<std::string_view> value) {
  if (!value) {
    query.reset();
    return;
  }
  // The query is set to "" first, so an empty value leaves a present, empty query.
  query = "";
  detail::basic_parse(*value, *this, detail::StartState::kQuery);
}

void Url::set_fragment(std::optional<std::string_view> value) {
  if (!value) {
    fragment.reset();
    return;
  }
  fragment = "";
  detail::basic_parse(*value, *this, detail::StartState::kFragment);
}

std::optional<Url> parse(std::string_view input) {
  // Bytes up to 0x20 cover the C0 controls and space, and they are trimmed from both ends.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  Url url;
  // No start state is given, so parsing starts from the beginning and only absolute URLs succeed.
  if (!detail::basic_parse(input, url, std::nullopt)) return std::nullopt;
  return url;
}

}  // namespace qov::url
