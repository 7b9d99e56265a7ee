#include "update/debian_version.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace qov::platform::update {
namespace {

struct Parts {
  std::uint32_t epoch = 0;
  std::string_view upstream;
  std::string_view revision;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }

std::optional<Parts> split(std::string_view text) {
  Parts parts;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    const std::string_view epoch = text.substr(0, colon);
    const auto [end, ec] = std::from_chars(epoch.data(), epoch.data() + epoch.size(), parts.epoch);
    if (epoch.empty() || ec != std::errc() || end != epoch.data() + epoch.size()) return std::nullopt;
    text.remove_prefix(colon + 1);
  }
  if (const auto dash = text.rfind('-'); dash != std::string_view::npos) {
    parts.revision = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (parts.revision.empty()) return std::nullopt;
  }
  parts.upstream = text;
  if (parts.upstream.empty() || !is_digit(parts.upstream.front())) return std::nullopt;
  // A ":" after the epoch's and a "-" before the revision's belong to upstream.
  const auto upstream_char = [](char c) {
    return is_alnum(c) || c == '.' || c == '+' || c == '~' || c == '-' || c == ':';
  };
  const auto revision_char = [](char c) { return is_alnum(c) || c == '.' || c == '+' || c == '~'; };
  if (!std::all_of(parts.upstream.begin(), parts.upstream.end(), upstream_char) ||
      !std::all_of(parts.revision.begin(), parts.revision.end(), revision_char)) {
    return std::nullopt;
  }
  return parts;
}

// The weight of one non-digit character: "~" before the end, the end before
// letters, letters before everything else.
int weight(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const char c = s[i];
  if (is_digit(c)) return 0;
  if (is_alpha(c)) return c;
  if (c == '~') return -1;
  return static_cast<unsigned char>(c) + 256;
}

bool digit_at(std::string_view s, std::size_t i) { return i < s.size() && is_digit(s[i]); }

// Alternating runs of non-digits (compared by weight) and digits (by value).
std::strong_ordering compare_part(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    while ((i < a.size() && !is_digit(a[i])) || (j < b.size() && !is_digit(b[j]))) {
      if (const int x = weight(a, i), y = weight(b, j); x != y) return x <=> y;
      ++i;
      ++j;
    }
    while (digit_at(a, i) && a[i] == '0') ++i;
    while (digit_at(b, j) && b[j] == '0') ++j;
    std::strong_ordering first_difference = std::strong_ordering::equal;
    for (; digit_at(a, i) && digit_at(b, j); ++i, ++j) {
      if (first_difference == 0) first_difference = a[i] <=> b[j];
    }
    if (digit_at(a, i)) return std::strong_ordering::greater;
    if (digit_at(b, j)) return std::strong_ordering::less;
    if (first_difference != 0) return first_difference;
  }
  return std::strong_ordering::equal;
}

}  // namespace

std::string debian_version(const semver::Version& version) {
  std::string text = version.to_string();
  // The first "-" is the pre-release separator: major.minor.patch holds none.
  if (!version.pre.empty()) text[text.find('-')] = '~';
  return text;
}

std::optional<std::strong_ordering> compare_debian_versions(std::string_view a, std::string_view b) {
  const auto x = split(a), y = split(b);
  if (!x || !y) return std::nullopt;
  if (auto c = x->epoch <=> y->epoch; c != 0) return c;
  if (auto c = compare_part(x->upstream, y->upstream); c != 0) return c;
  return compare_part(x->revision, y->revision);
}

}  // namespace qov::platform::update
