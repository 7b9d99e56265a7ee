#include "plugins/file_manager.h"

#include <gio/gio.h>

#include <filesystem>

#include "core/gobject_ptr.h"

namespace qov::platform {
namespace {

constexpr int kBusTimeoutMs = 10'000;

std::expected<void, std::string> show_items(const std::string& uri) {
  ErrorOut error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return std::unexpected(std::string(error.message()));
  const char* uris[] = {uri.c_str(), nullptr};
  VariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                               "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                               "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, error.out()));
  if (!reply) return std::unexpected(std::string(error.message()));
  return {};
}

std::expected<void, std::string> open_folder(const std::string& folder) {
  ErrorOut error;
  GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, error.out()));
  if (!uri) return std::unexpected(std::string(error.message()));
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, error.out())) {
    return std::unexpected(std::string(error.message()));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> reveal_in_file_manager(const std::string& absolute_path) {
  ErrorOut error;
  GCharPtr uri(g_filename_to_uri(absolute_path.c_str(), nullptr, error.out()));
  if (!uri) return std::unexpected(std::string(error.message()));
  if (show_items(uri.get())) return {};
  auto opened = open_folder(std::filesystem::path(absolute_path).parent_path().string());
  if (!opened) return std::unexpected("cannot show " + absolute_path + " in a file manager: " + opened.error());
  return {};
}

}  // namespace qov::platform
