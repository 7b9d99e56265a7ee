#pragma once
// The little Unicode handling the companion manager needs on raw bytes.

#include <string>
#include <string_view>

namespace qov::helper {

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed sequence (its longest valid prefix, or
// one byte) replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The text without the Unicode White_Space characters at both ends. The text must
// be well-formed UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace qov::helper
