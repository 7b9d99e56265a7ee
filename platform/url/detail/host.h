#pragma once
// The URL Standard's host parser, returning the host already serialized.

#include <optional>
#include <string>
#include <string_view>

namespace qov::url::detail {

// Parses a host: "[...]" as IPv6, else an opaque host when is_opaque, else a domain or, when the
// domain ends in a number, an IPv4 address. nullopt is the standard's failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace qov::url::detail
