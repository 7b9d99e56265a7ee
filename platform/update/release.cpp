#include "update/release.h"

namespace qov::platform::update {

std::string release_comment(std::string_view version) {
  return std::string(kPackageName) + " " + std::string(version);
}

std::expected<void, std::string> check_release_signature(const minisign::PublicKey& key,
                                                         const minisign::Signature& signature,
                                                         std::string_view version) {
  if (auto ok = minisign::verify_trusted_comment(key, signature); !ok) return ok;
  if (signature.trusted_comment != release_comment(version)) {
    return std::unexpected("the signature is not for version " + std::string(version) +
                           " (its trusted comment must be \"" + release_comment(version) + "\")");
  }
  return {};
}

}  // namespace qov::platform::update
