#pragma once
// A URL parser for the few kinds of URL the shell handles (http, https, the
// shell's own schemes, "qov" deep links, about/blob/data/mailto/tel/file), following
// the WHATWG URL Standard's basic URL parser and serializer.
//
// Scheme is lower-cased. For special schemes (http, https, ws, wss, ftp, file) the
// host is parsed as a domain (ASCII lower-cased, percent-decoded, forbidden code
// points refused), an IPv4 address (normalised) or an IPv6 address in brackets; for
// other schemes the host is opaque and keeps its letters as written. A domain that is
// not ASCII after percent-decoding would need IDNA and is refused: the web engine
// hands over hosts already in ASCII ("xn--") form. There is no base URL, so only
// absolute URLs parse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qov::url {

struct Url {
  std::string scheme;                   // lower case, no trailing ':'
  std::string username;                 // percent-encoded as serialized
  std::string password;                 // percent-encoded as serialized
  std::optional<std::string> host;      // serialized host; absent for "mailto:x", "about:blank";
                                        // empty for "file:///x" and "qov:///x"
  std::optional<std::uint16_t> port;    // absent when not given or equal to the scheme's default
  std::string path;                     // serialized path: "/a/b", or the opaque path text
  bool opaque_path = false;             // "mailto:x", "about:blank", "data:..."
  std::optional<std::string> query;     // without the leading '?'
  std::optional<std::string> fragment;  // without the leading '#'

  bool special() const;
  // The URL Standard's serialization ("href").
  std::string href() const;
  // The pathname setter of the URL Standard (no effect on URLs with an opaque path).
  void set_pathname(std::string_view pathname);
  // The search and hash setters take the text without '?' / '#' (a leading one is kept as
  // text) and percent-encode it; nullopt removes the component, "" keeps it present and empty.
  void set_query(std::optional<std::string_view> query);
  void set_fragment(std::optional<std::string_view> fragment);

  bool operator==(const Url&) const = default;
};

// Parses an absolute URL. Leading/trailing C0 controls and spaces are stripped and
// tab/newline removed, as the standard says. Returns nullopt on a validation failure
// that the standard treats as fatal.
std::optional<Url> parse(std::string_view input);

// True when the scheme is one of the standard's special schemes.
bool is_special_scheme(std::string_view scheme);
// Default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace qov::url
