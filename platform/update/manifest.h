#pragma once
// The update manifest: "version", then either "platforms" (target key → "url" and
// "signature") or "url" and "signature" at the top level.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "update/semver.h"

namespace qov::platform::update {

struct ManifestEntry {
  semver::Version version;
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

// `targets`: the target keys to look for under "platforms", in order of preference.
std::expected<ManifestEntry, std::string> parse_manifest(std::string_view text,
                                                         std::span<const std::string> targets);

// "linux-x86_64" for this build, and "linux-x86_64-<kind>" first when the kind of
// package the program came from is known.
std::vector<std::string> target_keys(std::string_view install_kind);

}  // namespace qov::platform::update
