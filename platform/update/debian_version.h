#pragma once
// Debian version numbers: the form a release's version takes in its package, and
// the order dpkg gives them ([epoch:]upstream[-revision], deb-version(7)).

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "update/semver.h"

namespace qov::platform::update {

// The package version of a release: its pre-release separator written as "~", so
// that dpkg ranks "0.5.0~beta.1" below "0.5.0" as Semantic Versioning does; build
// metadata stays after "+".
std::string debian_version(const semver::Version& version);

// dpkg's order of two Debian versions; nothing when either is not one.
std::optional<std::strong_ordering> compare_debian_versions(std::string_view a, std::string_view b);

}  // namespace qov::platform::update
