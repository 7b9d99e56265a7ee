#include "plugins/updater_plugin.h"

#include "app/app.h"

namespace qov::platform {

std::expected<void, std::string> UpdaterPlugin::setup(App& app) {
  auto key = minisign::parse_public_key(pubkey_text_);
  if (!key) return std::unexpected("failed to decode pubkey: " + key.error());
  key_ = *key;
  auto version = semver::parse(app.context().config.version);
  if (!version) return std::unexpected("invalid application version: " + version.error());
  current_ = std::move(*version);
  if (options_.program) {
    program_ = *options_.program;
  } else {
    std::error_code ec;
    program_ = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cannot find the program's path: " + ec.message());
  }
  return {};
}

std::expected<update::Updater, std::string> UpdaterPlugin::updater_with_endpoints(
    std::vector<std::string> endpoints) const {
  update::UpdaterSettings settings;
  settings.endpoints = std::move(endpoints);
  settings.key = key_;
  settings.current = current_;
  settings.target = {update::detect_install_kind(program_), program_};
  settings.ca_file = options_.ca_file;
  return update::Updater::create(std::move(settings));
}

}  // namespace qov::platform
