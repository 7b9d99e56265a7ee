/*
 * Turns the host text of a URL into its serialized form: bracketed input goes through the IPv6
 * parser and the RFC 5952 serializer, an opaque host is checked and percent-encoded as written,
 * and any other input is percent-decoded, lower-cased and, when its last label is numeric,
 * rewritten as dotted-decimal IPv4. Each helper returns nullopt for the standard's failure, and
 * parse_host passes that straight on.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detail/host.h"
#include "detail/percent.h"

namespace qov::url::detail {
namespace {

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a '%' seen here came from "%25" or from a '%' that began no
// valid escape.
bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// Always yields at least one part: "" gives {""} and "a." gives {"a", ""}, whose trailing empty
// part the callers drop.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Any value above 2^32 fails later, so the parse saturates instead of overflowing.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// The prefix picks the radix: "0x" for hex, any other leading zero for octal, else decimal, so
// "0x1F" is 31, "017" is 15 and "0" is zero. An empty part, a non-digit or a digit too big for the
// radix ("08") fails.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    unsigned digit = 0;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return value;  // "0x" alone is zero
}

// One trailing empty label is ignored; the host counts as IPv4 when its last label is all decimal
// digits or a valid IPv4 part, so "example.0x10" counts and "example.com." does not.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// compress is the piece index just past the "::": "1::2" stores 1 in piece 0 and 2 in piece 2,
// with compress at 2.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto c = [&](std::size_t at) { return at < input.size() ? input[at] : '\0'; };
  const auto at_end = [&] { return p >= input.size(); };

  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!at_end()) {
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !at_end() && is_ascii_hex(c(p))) {
      const char h = c(p);
      value = value * 16 +
              static_cast<unsigned>(is_ascii_digit(h) ? h - '0' : ascii_lower(h) - 'a' + 10);
      ++p;
      ++length;
    }
    // A '.' means the hex digits just read began an embedded IPv4 tail: step back to them and read
    // four decimal numbers without leading zeros, two per piece, which needs piece to be at most
    // 6.
    if (!at_end() && c(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at_end() || !is_ascii_digit(c(p))) return std::nullopt;
        while (!at_end() && is_ascii_digit(c(p))) {
          const auto number = static_cast<unsigned>(c(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A single ':' must be followed by more input, so "1:" fails.
    if (!at_end() && c(p) == ':') {
      ++p;
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after "::" to the end, leaving zeros in the gap: for "1::2" piece 2
  // swaps with piece 7. Without "::", all eight pieces must have been written.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// RFC 5952 form: the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Only a strictly longer run replaces the best, which starts at 1, so a lone zero piece is never
  // compressed and ties keep the first run.
  std::optional<std::size_t> compress;
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    // The ':' before the run is already written unless the run starts at 0; jumping to the run's
    // last piece lets the increment resume after it, so eight zeros give "[::]" and
    // 1,0,0,0,0,0,0,2 gives "[1::2]".
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    std::string piece;
    unsigned v = address[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Checked raw, not percent-decoded, so escapes stay as written.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  return percent_encode(input, EncodeSet::kC0Control);
}

// Domain to ASCII for the inputs the shell meets. Non-ASCII domains would need IDNA
// (UTS #46 mapping and Punycode); they are refused instead, since the web engine hands us URLs
// whose hosts are already in ASCII form. For ASCII input the standard's mapping reduces to
// lower-casing; "xn--" labels are kept as written (lower-cased) without checking their Punycode.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  std::string ascii = ascii_lowercase(domain);
  if (ascii.empty()) return std::nullopt;
  for (const char c : ascii) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return ascii;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace qov::url::detail
