#pragma once
// minisign public keys and signatures, checked with libsodium.
//
// A public key file is an "untrusted comment:" line and the base64 of
// "Ed" + key id (8 bytes) + Ed25519 public key (32 bytes). A signature file is an
// "untrusted comment:" line, the base64 of algorithm ("ED": the signed message is
// the BLAKE2b-512 hash of the file; "Ed": the file itself) + key id + signature
// (64 bytes), a "trusted comment:" line, and the base64 of a global signature
// over the signature bytes followed by the trusted comment's text.
//
// The update configuration and manifests carry both files as base64 of their text.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qov::platform::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key as configured: the base64 of a public key file's text.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);
// A public key file's text.
std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text);

// The signature as a manifest gives it: the base64 of a signature file's text.
std::expected<Signature, std::string> parse_signature(std::string_view base64_file);
std::expected<Signature, std::string> parse_signature_file(std::string_view text);

// Checks the key id and the global signature, which binds the trusted comment to
// the signature: all that can be known before the signed file is at hand.
std::expected<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// Checks key id, signature and global signature over data held in memory.
std::expected<void, std::string> verify(std::span<const std::uint8_t> data, const PublicKey& key,
                                        const Signature& signature);

// The same for the file behind `fd`, read from its start with pread (the
// descriptor's offset is not used): hashed in pieces for "ED", mapped for "Ed", so
// a large package is never copied into memory.
std::expected<void, std::string> verify_fd(int fd, const PublicKey& key, const Signature& signature);

}  // namespace qov::platform::minisign
