/*
 * Percent-encoding and decoding helpers for the URL code, plus UTF-8 repair and ASCII
 * lower-casing. The encode sets are nested: fragment and query each add characters to C0 control,
 * path and special-query add to query, and userinfo adds to path. Any byte outside printable ASCII
 * is encoded in every set. to_scalar_values replaces ill-formed UTF-8 with U+FFFD.
 */
#include "detail/percent.h"

namespace qov::url::detail {

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // Bytes outside 0x20–0x7E are in every set, so each byte of a multi-byte UTF-8 sequence is
  // encoded separately.
  if (byte < 0x20 || byte > 0x7E) return true;
  const char c = static_cast<char>(byte);
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_encode_set(byte, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_encode_set(byte, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      // The range '[' to ']' covers '[', '\' and ']'.
      return in_encode_set(byte, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' ||
             c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_encode_set(byte, set)) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  // Uses upper-case hex with the high nibble first, so byte 0xE9 gives "%E9".
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

namespace {

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  // Called only after is_ascii_hex has passed. Letters are lower-cased first, so 'F' and 'f' both
  // give 15.
  return ascii_lower(c) - 'a' + 10;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is copied as is, as in "%zz". "%2f" and "%2F" both
    // give "/".
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string to_scalar_values(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    // Bounds of the second byte follow the Encoding Standard's UTF-8 decoder, which rejects
    // overlong forms, surrogates and values above U+10FFFF.
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    // lower and upper bound only the second byte and are reset after it, so E0 80 80 fails at once
    // because 0x80 is below 0xA0.
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      // Bytes 0x80–0xC1 and 0xF5–0xFF cannot start a sequence, and each becomes one U+FFFD.
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t seen = 0;
    while (seen < needed && i + 1 + seen < text.size()) {
      const auto b = static_cast<unsigned char>(text[i + 1 + seen]);
      if (b < lower || b > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
    }
    if (seen == needed) {
      out.append(text.substr(i, needed + 1));
    } else {
      out += kReplacement;  // the maximal subpart is replaced; the offending byte is read again
    }
    // Moves past the lead and its accepted continuation bytes. For E2 82 41 one U+FFFD replaces E2
    // 82, and 0x41 is then copied as ASCII.
    i += seen + 1;
  }
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace qov::url::detail
