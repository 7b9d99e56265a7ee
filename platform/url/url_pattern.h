#pragma once
// URL patterns for the remote entries of the command grants, after the WHATWG URL
// Pattern Standard: a constructor string such as "https://app.qov.example/*" is split
// into components (protocol, username, password, hostname, port, pathname, search,
// hash) the way the standard's constructor-string parser does, without a base URL.
// Components that the text leaves out match anything; an absent or empty search or
// hash, and an absent, empty or "/" pathname, become "*". As in the standard, a text
// that names a hostname but no port matches only the scheme's default port (write ":*"
// for any port). Each component is a run of literal text and "*" wildcards ("*" matches
// any run of characters, separators included; "\*" is a literal star); the other pattern
// syntax of the standard (named groups, regular expressions, "{...}" groups, modifiers)
// is refused as unsupported.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "url.h"

namespace qov::url {

class UrlPattern {
 public:
  // Error text names what is wrong with the pattern text.
  static std::expected<UrlPattern, std::string> parse(std::string_view text);

  // Matches the URL's protocol (scheme), username, password, hostname, port (empty
  // for a default port), pathname, search and hash against the components.
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

  struct Component {
    std::string pattern;              // normalised pattern text, e.g. "*" or "app.qov.example"
    std::vector<std::string> pieces;  // canonical literal runs between wildcards: "a*b*" is
                                      // {"a", "b", ""}; one piece means no wildcard
    bool matches(std::string_view value) const;  // full match
  };

  const Component& protocol() const { return protocol_; }
  const Component& username() const { return username_; }
  const Component& password() const { return password_; }
  const Component& hostname() const { return hostname_; }
  const Component& port() const { return port_; }
  const Component& pathname() const { return pathname_; }
  const Component& search() const { return search_; }
  const Component& hash() const { return hash_; }

 private:
  std::string text_;
  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace qov::url
