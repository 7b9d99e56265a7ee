#pragma once
// The tray icon's pixels as PNG files in a private folder (mode 0700) under the
// user's runtime directory, where the desktop reads them by theme path and name.
// Each icon gets a name of its own, so a desktop that caches by name reloads it.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qov::platform {

// Non-empty pixels, a positive size, and exactly width * height * 4 bytes of RGBA.
bool valid_tray_icon(std::span<const std::uint8_t> rgba, int width, int height);

class TrayIconFolder {
 public:
  static std::expected<std::unique_ptr<TrayIconFolder>, std::string> create(std::string_view id);

  TrayIconFolder(const TrayIconFolder&) = delete;
  TrayIconFolder& operator=(const TrayIconFolder&) = delete;
  // Removes the folder with the icons written into it.
  ~TrayIconFolder();

  struct Icon {
    std::string name;  // the icon name, without ".png"
    std::string file;  // the PNG's full path
  };
  // Writes a copy of the pixels; they must be valid_tray_icon().
  std::expected<Icon, std::string> write(std::span<const std::uint8_t> rgba, int width, int height);

  const std::string& path() const { return path_; }

 private:
  TrayIconFolder(std::string path, std::string prefix);
  std::string path_;
  std::string prefix_;
  unsigned next_ = 1;
};

}  // namespace qov::platform
