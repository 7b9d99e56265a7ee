#include "devlogin/store.h"

#include "app/app.h"
#include "devlogin/private_file.h"
#include "devlogin/record.h"

namespace qov::devlogin {

std::optional<std::filesystem::path> device_login_path(const platform::App& app) {
  auto dir = app.path().app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kFileName;
}

std::expected<void, std::string> write_device_login(const std::optional<std::filesystem::path>& path,
                                                    std::optional<std::string_view> text) {
  if (!path) return std::unexpected(std::string("no_dir"));
  if (text) return replace_private_file(*path, *text);
  return remove_file(*path);
}

std::optional<nlohmann::json> load_device_login(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  const auto text = read_regular_file(*path, kMaxRecordBytes);
  if (!text) return std::nullopt;
  return parse_record(*text);
}

}  // namespace qov::devlogin
