#pragma once
// Start at log-in through the autostart convention: an entry "<app name>.desktop" in
// $XDG_CONFIG_HOME/autostart (when that is an absolute path), else in
// ~/.config/autostart. The entry exists exactly while autostart is on.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qov::platform {

class Autostart {
 public:
  // exe_path and args form the entry's command line, each quoted as needed.
  Autostart(std::string app_name, std::string exe_path, std::vector<std::string> args);

  // Writes the entry atomically, creating the folder with its parents.
  std::expected<void, std::string> enable();
  // Removes the entry; a missing entry is success.
  std::expected<void, std::string> disable();
  std::expected<bool, std::string> is_enabled() const;

  // Where the entry lives for the current environment.
  std::expected<std::filesystem::path, std::string> entry_path() const;
  // The entry's text.
  std::string entry_text() const;

 private:
  std::string app_name_;
  std::string exe_path_;
  std::vector<std::string> args_;
};

}  // namespace qov::platform
