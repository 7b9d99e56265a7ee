/*
 * Turns RGBA pixels into PNG files inside a private temporary folder under the user's runtime
 * directory. create makes the folder, named from the sanitised id; write checks the pixels, wraps
 * a copy in a GdkPixbuf and saves it under a new numbered name; the destructor removes the folder
 * with all icons in it.
 */
#include "desktop/tray_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include "core/gobject_ptr.h"
#include "desktop/os_error.h"

namespace qov::platform {
namespace {

// The id goes into file names: anything but [A-Za-z0-9_-] becomes '_'.
std::string file_name_part(std::string_view id) {
  // An empty id falls back to "tray"; "my app.v2" becomes "my_app_v2".
  std::string out(id.empty() ? "tray" : id);
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return out;
}

}  // namespace

bool valid_tray_icon(std::span<const std::uint8_t> rgba, int width, int height) {
  // The limit keeps the row stride width * 4, passed as int to GdkPixbuf, from overflowing.
  if (rgba.empty() || width <= 0 || height <= 0 || width > INT_MAX / 4) return false;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  // For 2x3 only 24 bytes pass: 24/4/2 == 3 and 24 == 2*3*4. The division check holds even when
  // w*h*4 would wrap; the product check rejects 25 bytes, which divide to 3 as well.
  return rgba.size() / 4 / w == h && rgba.size() == w * h * 4;
}

TrayIconFolder::TrayIconFolder(std::string path, std::string prefix)
    : path_(std::move(path)), prefix_(std::move(prefix)) {}

std::expected<std::unique_ptr<TrayIconFolder>, std::string> TrayIconFolder::create(
    std::string_view id) {
  const std::string runtime = g_get_user_runtime_dir();
  if (g_mkdir_with_parents(runtime.c_str(), 0700) != 0) {
    return std::unexpected("failed to create " + runtime + ": " + os_error_text(errno));
  }
  const std::string prefix = file_name_part(id);
  // g_mkdtemp_full replaces the X's in place, so path holds the real folder name afterwards.
  std::string path = runtime + "/" + prefix + "-tray-XXXXXX";
  if (g_mkdtemp_full(path.data(), 0700) == nullptr) {
    return std::unexpected("failed to create a folder for the tray icon in " + runtime + ": " +
                           os_error_text(errno));
  }
  return std::unique_ptr<TrayIconFolder>(new TrayIconFolder(std::move(path), prefix));
}

TrayIconFolder::~TrayIconFolder() {
  std::error_code ignored;  // best effort: the folder is private and small
  std::filesystem::remove_all(path_, ignored);
}

std::expected<TrayIconFolder::Icon, std::string> TrayIconFolder::write(
    std::span<const std::uint8_t> rgba, int width, int height) {
  if (!valid_tray_icon(rgba, width, height)) return std::unexpected("invalid icon: icon");
  // The pixels are copied, so the pixbuf does not depend on the caller's span.
  BytesPtr pixels(g_bytes_new(rgba.data(), rgba.size()));
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
  if (!pixbuf) return std::unexpected("invalid icon: icon");

  Icon icon;
  // next_ grows on every write, giving "qov-0", "qov-1" and so on, so a new icon never overwrites
  // an earlier file.
  icon.name = prefix_ + "-" + std::to_string(next_++);
  icon.file = path_ + "/" + icon.name + ".png";
  ErrorOut error;
  if (!gdk_pixbuf_save(pixbuf.get(), icon.file.c_str(), "png", error.out(), nullptr)) {
    return std::unexpected("failed to write the tray icon " + icon.file + ": " + error.message());
  }
  return icon;
}

}  // namespace qov::platform
