#include "desktop/autostart.h"

#include <glib.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/paths.h"
#include "core/gobject_ptr.h"
#include "desktop/desktop_entry.h"
#include "desktop/os_error.h"

namespace qov::platform {
namespace fs = std::filesystem;

Autostart::Autostart(std::string app_name, std::string exe_path, std::vector<std::string> args)
    : app_name_(std::move(app_name)), exe_path_(std::move(exe_path)), args_(std::move(args)) {}

std::expected<fs::path, std::string> Autostart::entry_path() const {
  // The name becomes a file name: it must not reach into another folder.
  if (app_name_.empty() || app_name_ == "." || app_name_ == ".." ||
      app_name_.find('/') != std::string::npos) {
    return std::unexpected("invalid application name for an autostart entry: " + app_name_);
  }
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) {
    config = xdg;
  } else {
    auto home = home_dir();
    if (!home) return std::unexpected("could not find the home directory: " + home.error());
    config = *home / ".config";
  }
  return config / "autostart" / (app_name_ + ".desktop");
}

std::string Autostart::entry_text() const {
  std::vector<std::string> argv;
  argv.reserve(args_.size() + 1);
  argv.push_back(exe_path_);
  argv.insert(argv.end(), args_.begin(), args_.end());
  const std::string name = desktop_entry_escape(app_name_);
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + name + "\n";
  text += "Comment=" + name + "startup script\n";
  text += "Exec=" + desktop_entry_exec_value(argv) + "\n";
  text += "StartupNotify=false\nTerminal=false\n";
  return text;
}

std::expected<void, std::string> Autostart::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  for (const std::string* text : {&app_name_, &exe_path_}) {
    if (!desktop_entry_representable(*text)) {
      return std::unexpected("cannot be written in an autostart entry: " + *text);
    }
  }
  for (const std::string& arg : args_) {
    if (!desktop_entry_representable(arg)) {
      return std::unexpected("cannot be written in an autostart entry: " + arg);
    }
  }

  const fs::path folder = path->parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("failed to create " + folder.string() + ": " + os_error_text(ec));

  // Written to a temporary file in the same folder and renamed over the entry, so
  // that a session starting meanwhile never reads half an entry.
  const std::string text = entry_text();
  ErrorOut error;
  if (!g_file_set_contents_full(path->c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, error.out())) {
    return std::unexpected(error.message());
  }
  return {};
}

std::expected<void, std::string> Autostart::disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  fs::remove(*path, ec);  // a missing entry is not an error
  if (ec) return std::unexpected("failed to remove " + path->string() + ": " + os_error_text(ec));
  return {};
}

std::expected<bool, std::string> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  const bool exists = fs::exists(*path, ec);
  if (ec) return std::unexpected("failed to look at " + path->string() + ": " + os_error_text(ec));
  return exists;
}

}  // namespace qov::platform
