#include "update/manifest.h"

#include <nlohmann/json.hpp>

namespace qov::platform::update {
namespace {

constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i686";
#elif defined(__arm__)
    "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
#error "unknown processor architecture"
#endif

std::expected<std::pair<std::string, std::string>, std::string> url_and_signature(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::unexpected("the manifest's platform entry is not an object");
  const auto url = entry.find("url");
  const auto signature = entry.find("signature");
  if (url == entry.end() || !url->is_string()) return std::unexpected("the manifest has no package URL");
  if (signature == entry.end() || !signature->is_string()) return std::unexpected("the manifest has no signature");
  return std::pair{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

std::vector<std::string> target_keys(std::string_view install_kind) {
  const std::string plain = "linux-" + std::string(kArch);
  if (install_kind.empty()) return {plain};
  return {plain + "-" + std::string(install_kind), plain};
}

std::expected<ManifestEntry, std::string> parse_manifest(std::string_view text, std::span<const std::string> targets) {
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected("the manifest is not a JSON object");
  const auto version_text = json.find("version");
  if (version_text == json.end() || !version_text->is_string()) return std::unexpected("the manifest has no version");
  auto version = semver::parse(version_text->get<std::string>());
  if (!version) return std::unexpected("the manifest's version is invalid: " + version.error());

  const nlohmann::json* entry = &json;
  if (const auto platforms = json.find("platforms"); platforms != json.end()) {
    if (!platforms->is_object()) return std::unexpected("the manifest's platforms are not an object");
    entry = nullptr;
    for (const auto& key : targets) {
      if (const auto found = platforms->find(key); found != platforms->end()) {
        entry = &*found;
        break;
      }
    }
    if (!entry) return std::unexpected("the manifest has no entry for this platform");
  }
  auto pair = url_and_signature(*entry);
  if (!pair) return std::unexpected(pair.error());
  return ManifestEntry{std::move(*version), std::move(pair->first), std::move(pair->second)};
}

}  // namespace qov::platform::update
