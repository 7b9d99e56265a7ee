/*
 * Turns the fixed text of one URL pattern component into the form the URL parser would give it.
 * Most functions run basic_parse on a throwaway Url from that component's start state and read the
 * component back. Userinfo text is percent-encoded directly, and a bracketed IPv6 hostname is only
 * checked and lower-cased. Empty input gives an empty string. Text the parser refuses gives an
 * error naming the component.
 */
#include <algorithm>
#include <expected>
#include <string>
#include <string_view>

#include "detail/parser.h"
#include "detail/pattern_canon.h"
#include "detail/percent.h"
#include "url.h"

namespace qov::url::detail {
namespace {

// Builds the error value that every canonicaliser returns, quoting the refused text:
// invalid("port", "x") gives the message: invalid port "x" in URL pattern.
std::unexpected<std::string> invalid(std::string_view component, std::string_view value) {
  return std::unexpected("invalid " + std::string(component) + " \"" + std::string(value) +
                         "\" in URL pattern");
}

}  // namespace

CanonResult canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  // Appending "://dummy.test" turns the text into a whole absolute URL, so the full parser checks
  // the scheme and lower-cases it: "HTTP" yields "http".
  if (!basic_parse(std::string(value) + "://dummy.test", dummy, std::nullopt)) {
    return invalid("protocol", value);
  }
  return dummy.scheme;
}

CanonResult canonicalize_userinfo(std::string_view value) {
  return percent_encode(value, EncodeSet::kUserinfo);
}

CanonResult canonicalize_hostname(std::string_view value, bool special_protocol) {
  if (value.empty()) return std::string();
  Url dummy;  // no scheme, so the host is parsed as an opaque host
  if (!basic_parse(value, dummy, StartState::kHostname) || !dummy.host) {
    return invalid("hostname", value);
  }
  // Lower-casing happens only for a special protocol, because an opaque host keeps its letters as
  // written.
  return special_protocol ? ascii_lowercase(*dummy.host) : *dummy.host;
}

CanonResult canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (const char c : value) {
    // Only hex digits, brackets and colons are allowed. Each is lower-cased with no address
    // normalisation, so "[::ABCD]" becomes "[::abcd]".
    if (!is_ascii_hex(c) && c != '[' && c != ']' && c != ':') return invalid("hostname", value);
    out.push_back(ascii_lower(c));
  }
  return out;
}

CanonResult canonicalize_port(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  if (!basic_parse(value, dummy, StartState::kPort)) return invalid("port", value);
  // A port that parses but is left unset becomes an empty string, not an error.
  return dummy.port ? std::to_string(*dummy.port) : std::string();
}

CanonResult canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // A piece may not start with '/': a stand-in first segment "-" keeps the parser from adding
  // a slash of its own or folding a leading dot, and is cut off again below.
  const bool leading_slash = value.front() == '/';
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  Url dummy;
  if (!basic_parse(modified, dummy, StartState::kPathStart)) return invalid("pathname", value);
  // When the prefix was added, its first two characters are cut from the parsed path: "a/b" is
  // parsed as "/-a/b" and "a/b" is returned. min keeps substr in range if the path came back
  // shorter.
  return leading_slash ? dummy.path : dummy.path.substr(std::min<std::size_t>(2, dummy.path.size()));
}

CanonResult canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  dummy.opaque_path = true;
  if (!basic_parse(value, dummy, StartState::kOpaquePath)) return invalid("pathname", value);
  return dummy.path;
}

CanonResult canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  // The query starts present and empty before parsing, as in Url::set_query, and value_or covers a
  // parse that leaves it unset.
  dummy.query = "";
  if (!basic_parse(value, dummy, StartState::kQuery)) return invalid("search", value);
  return dummy.query.value_or("");
}

CanonResult canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  dummy.fragment = "";
  if (!basic_parse(value, dummy, StartState::kFragment)) return invalid("hash", value);
  return dummy.fragment.value_or("");
}

}  // namespace qov::url::detail
