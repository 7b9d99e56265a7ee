#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qov::platform {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return std::unexpected("unknown path");
}

std::expected<fs::path, std::string> PathResolver::app_data_dir() const {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / identifier_;
  }
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share" / identifier_;
}

std::expected<fs::path, std::string> PathResolver::app_log_dir() const {
  auto data = app_data_dir();
  if (!data) return data;
  return *data / "logs";
}

std::expected<fs::path, std::string> PathResolver::resource_dir() const {
  if (const char* over = std::getenv("QOV_RESOURCE_DIR"); over && fs::path(over).is_absolute()) {
    return fs::path(over);
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("unknown path");
  const fs::path dir = exe.parent_path();
  if (dir.filename() == "bin") return dir.parent_path() / "lib" / identifier_;
  return dir;
}

}  // namespace qov::platform
