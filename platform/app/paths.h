#pragma once
// Where the application keeps its files: the data directory (the user's data base
// joined with the application identifier), its "logs" folder, and the folder with
// the installed program's resource files.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qov::platform {

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  // $XDG_DATA_HOME when it holds an absolute path, else ".local/share" in the home
  // directory ($HOME when set and not empty, else the account's home directory),
  // joined with the identifier.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  std::expected<std::filesystem::path, std::string> app_log_dir() const;
  // The installed program's resource folder: <prefix>/lib/<identifier> when the
  // program runs from <prefix>/bin, else the folder holding the executable. The
  // environment variable QOV_RESOURCE_DIR overrides it (tests, relocated installs).
  std::expected<std::filesystem::path, std::string> resource_dir() const;

 private:
  std::string identifier_;
};

// The home directory: $HOME when set and not empty, else the account's.
std::expected<std::filesystem::path, std::string> home_dir();

}  // namespace qov::platform
