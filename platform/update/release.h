#pragma once
// What ties a signed package to one release of this program: the signature's
// trusted comment must be exactly "qov-connect <version>", so a package signed for
// another version cannot be served under a newer version's manifest entry.

#include <expected>
#include <string>
#include <string_view>

#include "update/minisign.h"

namespace qov::platform::update {

// The Debian package's name, and the first word of every release's trusted comment.
inline constexpr std::string_view kPackageName = "qov-connect";

// "qov-connect 0.4.0".
std::string release_comment(std::string_view version);

// The key id, the global signature and the trusted comment naming `version` (its
// canonical form): everything that can be checked before the package is fetched.
std::expected<void, std::string> check_release_signature(const minisign::PublicKey& key,
                                                         const minisign::Signature& signature,
                                                         std::string_view version);

}  // namespace qov::platform::update
