#include "plugins/bundle_type.h"

#include <fstream>
#include <mutex>
#include <system_error>

namespace qov::platform {
namespace {

namespace fs = std::filesystem;

bool list_names(const fs::path& list, const std::string& a, const std::string& b) {
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (line == a || line == b) return true;
  }
  return false;
}

// "/usr/bin/x" and "/bin/x" are one file on a merged /usr; dpkg lists either.
std::string other_prefix(const std::string& path) {
  if (path.starts_with("/usr/")) return path.substr(4);
  return "/usr" + path;
}

}  // namespace

bool listed_by_dpkg(const fs::path& program, const fs::path& dpkg_info, std::string_view package_name) {
  const std::string path = program.string();
  const std::string alternative = other_prefix(path);
  const fs::path own = dpkg_info / (std::string(package_name) + ".list");
  std::error_code ec;
  if (fs::is_regular_file(own, ec) && list_names(own, path, alternative)) return true;
  for (const auto& entry : fs::directory_iterator(dpkg_info, ec)) {
    const fs::path& file = entry.path();
    if (file.extension() != ".list" || file == own) continue;
    if (list_names(file, path, alternative)) return true;
  }
  return false;
}

std::optional<std::string> running_bundle_type(std::string_view package_name) {
  static std::once_flag once;
  static std::optional<std::string> kind;
  std::call_once(once, [&] {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && listed_by_dpkg(program, "/var/lib/dpkg/info", package_name)) kind = "deb";
  });
  return kind;
}

}  // namespace qov::platform
