#pragma once
// Percent-encoding, percent-decoding and the ASCII helpers the URL code shares.

#include <string>
#include <string_view>

namespace qov::url::detail {

// The URL Standard's percent-encode sets; each one includes every byte outside 0x20..0x7E.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends the byte, or its "%XX" form when the set holds it. Input is UTF-8, so encoding each
// byte of a code point is the same as encoding the code point.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
std::string percent_encode(std::string_view text, EncodeSet set);

// "%XX" with two hex digits becomes the byte; any other '%' stays.
std::string percent_decode(std::string_view text);

// Replaces every ill-formed UTF-8 sequence with U+FFFD, as decoding to a scalar value string does.
std::string to_scalar_values(std::string_view text);

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view text);

}  // namespace qov::url::detail
