#pragma once
// The URL Pattern Standard's encoding callbacks: each one canonicalises a literal piece of a
// component pattern the way the URL parser would canonicalise that component.

#include <expected>
#include <string>
#include <string_view>

namespace qov::url::detail {

using CanonResult = std::expected<std::string, std::string>;

CanonResult canonicalize_protocol(std::string_view value);
CanonResult canonicalize_userinfo(std::string_view value);  // username and password alike
// Checked like an opaque host; lower-cased when the pattern's protocol is a special scheme,
// whose URLs carry lower-case hosts.
CanonResult canonicalize_hostname(std::string_view value, bool special_protocol);
CanonResult canonicalize_ipv6_hostname(std::string_view value);
CanonResult canonicalize_port(std::string_view value);
CanonResult canonicalize_pathname(std::string_view value);
CanonResult canonicalize_opaque_pathname(std::string_view value);
CanonResult canonicalize_search(std::string_view value);
CanonResult canonicalize_hash(std::string_view value);

}  // namespace qov::url::detail
