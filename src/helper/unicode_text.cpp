#include "helper/unicode_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qov::helper {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes the sequence at `at`. On an ill-formed sequence `length` is the number
// of bytes to replace by one U+FFFD: the longest prefix that could have begun a
// valid sequence, at least one byte.
std::optional<Decoded> decode_at(std::string_view s, std::size_t at, std::size_t& bad_length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  bad_length = 1;
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= s.size()) return std::nullopt;
    const std::uint8_t b = byte(at + i);
    if (b < lower || b > upper) return std::nullopt;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    bad_length = i + 1;
  }
  return Decoded{cp, need + 1};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    auto d = decode_at(bytes, at, bad);
    if (!d) return false;
    at += d->length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    if (auto d = decode_at(bytes, at, bad)) {
      out.append(bytes.substr(at, d->length));
      at += d->length;
    } else {
      out.append("\xEF\xBF\xBD");
      at += bad;
    }
  }
  return out;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t bad = 0;
  // From the front: whole code points.
  while (!text.empty()) {
    auto d = decode_at(text, 0, bad);
    if (!d || !is_white_space(d->code_point)) break;
    text.remove_prefix(d->length);
  }
  // From the back: find where the last code point begins.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    auto d = decode_at(text, start, bad);
    if (!d || start + d->length != text.size() || !is_white_space(d->code_point)) break;
    text.remove_suffix(d->length);
  }
  return text;
}

}  // namespace qov::helper
