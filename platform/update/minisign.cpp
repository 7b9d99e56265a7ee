#include "update/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/os_error.h"

namespace qov::platform::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void sodium_ready() {
  static std::once_flag once;
  // sodium_init only fails when no random source exists; verification needs none.
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      // Only the random source can be missing; checking signatures does not use it.
    }
  });
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::optional<std::string> base64_text(std::string_view base64_file) {
  auto bytes = base64_decode(base64_file);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// The lines of a file, without their line ends ("\n" or "\r\n"); a final line end
// makes no extra line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

std::expected<void, std::string> check_global(const PublicKey& key, const Signature& signature) {
  std::vector<std::uint8_t> signed_text(signature.signature.begin(), signature.signature.end());
  signed_text.insert(signed_text.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_text.data(), signed_text.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("the trusted comment's signature does not verify");
  }
  return {};
}

std::expected<void, std::string> check(const std::uint8_t* message, std::size_t length, const PublicKey& key,
                                       const Signature& signature) {
  if (crypto_sign_verify_detached(signature.signature.data(), message, length, key.key.data()) != 0) {
    return std::unexpected("the signature does not verify");
  }
  return check_global(key, signature);
}

std::expected<void, std::string> check_key_id(const PublicKey& key, const Signature& signature) {
  sodium_ready();
  if (key.key_id != signature.key_id) return std::unexpected("the signature was made with another key");
  return {};
}

std::string os_error(std::string_view what) { return os_error_text(what, errno); }

}  // namespace

std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text) {
  const auto l = lines(text);
  if (l.size() != 2 || !l[0].starts_with(kUntrusted)) return std::unexpected("not a minisign public key");
  const auto bytes = base64_decode(l[1]);
  if (!bytes || bytes->size() != 2 + 8 + 32) return std::unexpected("invalid minisign public key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected("unsupported public key algorithm");
  PublicKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.key, bytes->data() + 10);
  return key;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  sodium_ready();
  const auto text = base64_text(base64_file);
  if (!text) return std::unexpected("the public key is not base64");
  return parse_public_key_file(*text);
}

std::expected<Signature, std::string> parse_signature_file(std::string_view text) {
  const auto l = lines(text);
  if (l.size() != 4 || !l[0].starts_with(kUntrusted) || !l[2].starts_with(kTrusted)) {
    return std::unexpected("not a minisign signature");
  }
  const auto sig = base64_decode(l[1]);
  if (!sig || sig->size() != 2 + 8 + 64) return std::unexpected("invalid minisign signature");
  Signature s;
  const std::string_view algorithm(reinterpret_cast<const char*>(sig->data()), 2);
  if (algorithm == "ED") {
    s.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected("unsupported signature algorithm");
  }
  copy_into(s.key_id, sig->data() + 2);
  copy_into(s.signature, sig->data() + 10);
  s.trusted_comment = std::string(l[2].substr(kTrusted.size()));
  const auto global = base64_decode(l[3]);
  if (!global || global->size() != 64) return std::unexpected("invalid minisign global signature");
  copy_into(s.global_signature, global->data());
  return s;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_file) {
  sodium_ready();
  const auto text = base64_text(base64_file);
  if (!text) return std::unexpected("the signature is not base64");
  return parse_signature_file(*text);
}

std::expected<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  if (auto ok = check_key_id(key, signature); !ok) return ok;
  return check_global(key, signature);
}

std::expected<void, std::string> verify(std::span<const std::uint8_t> data, const PublicKey& key,
                                        const Signature& signature) {
  if (auto ok = check_key_id(key, signature); !ok) return ok;
  if (!signature.prehashed) return check(data.data(), data.size(), key, signature);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  return check(hash.data(), hash.size(), key, signature);
}

std::expected<void, std::string> verify_fd(int fd, const PublicKey& key, const Signature& signature) {
  if (auto ok = check_key_id(key, signature); !ok) return ok;
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected(os_error("cannot read the package"));
  const auto size = static_cast<std::size_t>(st.st_size);

  if (signature.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<std::uint8_t> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
      const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(os_error("cannot read the package"));
      if (n == 0) break;
      crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
      offset += n;
    }
    if (static_cast<std::size_t>(offset) != size) return std::unexpected("the package changed while it was checked");
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return check(hash.data(), hash.size(), key, signature);
  }

  // The legacy form signs the whole file: map it rather than read it into memory.
  if (size == 0) {
    static constexpr std::uint8_t kNothing = 0;
    return check(&kNothing, 0, key, signature);
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return std::unexpected(os_error("cannot read the package"));
  auto result = check(static_cast<const std::uint8_t*>(map), size, key, signature);
  munmap(map, size);
  return result;
}

}  // namespace qov::platform::minisign
