#include "plugins/base_directory.h"

#include <glib.h>

#include <cstdlib>

#include "app/paths.h"

namespace qov::platform {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<fs::path, std::string>;

Result unknown() { return std::unexpected(std::string("unknown path")); }

// $name when it holds an absolute path, else the folder below the home directory.
Result xdg_home(const char* name, const char* below_home) {
  if (const char* value = std::getenv(name); value && fs::path(value).is_absolute()) return fs::path(value);
  auto home = home_dir();
  if (!home) return home;
  return *home / below_home;
}

// A folder of the user's "user-dirs.dirs" (Music, Documents, ...), as GLib reads it.
Result user_folder(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir || !*dir) return unknown();
  return fs::path(dir);
}

Result under(Result base, const fs::path& child) {
  if (!base) return base;
  return *base / child;
}

}  // namespace

Result resolve_base_directory(BaseDirectory directory, const PathResolver& paths, std::string_view identifier) {
  const fs::path id{std::string(identifier)};
  switch (directory) {
    case BaseDirectory::Audio: return user_folder(G_USER_DIRECTORY_MUSIC);
    case BaseDirectory::Cache: return xdg_home("XDG_CACHE_HOME", ".cache");
    case BaseDirectory::Config: return xdg_home("XDG_CONFIG_HOME", ".config");
    case BaseDirectory::Data:
    case BaseDirectory::LocalData: return xdg_home("XDG_DATA_HOME", ".local/share");
    case BaseDirectory::Document: return user_folder(G_USER_DIRECTORY_DOCUMENTS);
    case BaseDirectory::Download: return user_folder(G_USER_DIRECTORY_DOWNLOAD);
    case BaseDirectory::Picture: return user_folder(G_USER_DIRECTORY_PICTURES);
    case BaseDirectory::Public: return user_folder(G_USER_DIRECTORY_PUBLIC_SHARE);
    case BaseDirectory::Video: return user_folder(G_USER_DIRECTORY_VIDEOS);
    case BaseDirectory::Resource: return paths.resource_dir();
    case BaseDirectory::Temp: return fs::path(g_get_tmp_dir());
    case BaseDirectory::AppConfig: return under(xdg_home("XDG_CONFIG_HOME", ".config"), id);
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData: return paths.app_data_dir();
    case BaseDirectory::AppCache: return under(xdg_home("XDG_CACHE_HOME", ".cache"), id);
    case BaseDirectory::AppLog: return paths.app_log_dir();
    case BaseDirectory::Desktop: return user_folder(G_USER_DIRECTORY_DESKTOP);
    case BaseDirectory::Executable: {
      if (const char* bin = std::getenv("XDG_BIN_HOME"); bin && fs::path(bin).is_absolute()) return fs::path(bin);
      return under(home_dir(), ".local/bin");
    }
    case BaseDirectory::Font: return under(xdg_home("XDG_DATA_HOME", ".local/share"), "fonts");
    case BaseDirectory::Home: return home_dir();
    case BaseDirectory::Runtime: {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      if (!runtime || !fs::path(runtime).is_absolute()) return unknown();
      return fs::path(runtime);
    }
    case BaseDirectory::Template: return user_folder(G_USER_DIRECTORY_TEMPLATES);
  }
  return unknown();
}

}  // namespace qov::platform
