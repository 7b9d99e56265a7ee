#pragma once
#include <span>
#include <string>
#include <string_view>

namespace qov::url {

// Case-sensitive glob match of the whole text: "*" stands for any run of characters
// (the slash included); every other character stands for itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The same match over a pattern already split at its wildcards: {"a", "b", ""} stands for
// "a*b*", and a single piece for literal text. False for an empty list.
bool match_pieces(std::span<const std::string> pieces, std::string_view text);

}  // namespace qov::url
