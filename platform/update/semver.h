#pragma once
// Semantic Versioning 2.0.0: strict parsing, canonical printing and precedence.
// Precedence follows the standard (build metadata does not count); versions of
// equal precedence are then ordered by their build metadata, a version without
// any ranking below one with it, so that a rebuild of the same release is newer.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qov::platform::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build-metadata identifiers, in order

  // "1.2.3-beta.1+build.5".
  std::string to_string() const;
};

// A version text with nothing around it ("v1.0.0", " 1.0.0" and "1.0" fail).
std::expected<Version, std::string> parse(std::string_view text);

// Precedence as the standard defines it: build metadata is ignored.
std::strong_ordering precedence(const Version& a, const Version& b);
// Precedence, then build metadata as the tie-breaker.
std::strong_ordering compare(const Version& a, const Version& b);

// Whether `offered` is strictly newer than `running` by compare().
inline bool is_newer(const Version& offered, const Version& running) { return compare(offered, running) > 0; }

}  // namespace qov::platform::semver
