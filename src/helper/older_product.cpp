#include "helper/older_product.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "helper/unicode_text.h"
#include "core/unique_fd.h"

namespace qov::helper {

using platform::UniqueFd;
namespace {

namespace fs = std::filesystem;

// The older product's files are a few hundred bytes; they are read on the GTK
// thread, so anything larger, or anything that is not a regular file (a pipe
// could block forever), counts as unreadable.
constexpr std::size_t kFileLimit = 1024 * 1024;
constexpr std::size_t kPairKeyLength = 64;

std::optional<std::string> read_small_text_file(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kFileLimit) {
    return std::nullopt;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kFileLimit) return std::nullopt;  // grew while being read
  }
  if (!is_utf8(text)) return std::nullopt;
  return text;
}

// The file's JSON root when it is an object; discarded otherwise.
nlohmann::json read_json_object(const fs::path& path) {
  auto text = read_small_text_file(path);
  if (!text) return nlohmann::json(nlohmann::json::value_t::discarded);
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
  return value;
}

std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return fs::path(value);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

fs::path home_dir() {
  if (auto home = env_path("HOME")) return *home;
  if (auto profile = env_path("USERPROFILE")) return *profile;
  return {};
}

bool legacy_helper_present() {
  struct stat st;
  return ::stat((home_dir() / ".qov-helper" / "helper" / "index.mjs").c_str(), &st) == 0;
}

fs::path studio_data_dir() {
  if (auto data = env_path("QOV_STUDIO_DATA")) return *data;
  const fs::path config = env_path("QOV_STUDIO_CONFIG").value_or(home_dir() / ".qov-studio" / "config.json");
  const nlohmann::json root = read_json_object(config);
  if (root.is_object()) {
    const auto dir = root.find("dataDir");
    if (dir != root.end() && dir->is_string()) {
      const std::string_view trimmed = trim_unicode_white_space(dir->get_ref<const std::string&>());
      if (trimmed.starts_with('/')) return fs::path(trimmed);
    }
  }
  return home_dir() / "QOV Studio";
}

std::optional<std::string> studio_pair_key() {
  const nlohmann::json root = read_json_object(studio_data_dir() / "settings.json");
  if (!root.is_object()) return std::nullopt;
  const auto key = root.find("pairKey");
  if (key == root.end() || !key->is_string()) return std::nullopt;
  const auto& text = key->get_ref<const std::string&>();
  if (text.size() != kPairKeyLength || !std::all_of(text.begin(), text.end(), is_hex_digit)) return std::nullopt;
  return text;
}

}  // namespace qov::helper
