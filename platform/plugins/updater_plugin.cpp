#include "plugins/updater_plugin.h"

#include "app/app.h"

namespace qov::platform {
namespace {

// Kept by the application: its release, once the event loop has ended, stops the
// downloads and waits for their clean-up (about a second at most).
struct DownloadsStopper {
  std::shared_ptr<update::DownloadGate> gate;
  ~DownloadsStopper() { gate->close_and_wait(); }
};

}  // namespace

std::expected<void, std::string> UpdaterPlugin::setup(App& app) {
  auto key = minisign::parse_public_key(pubkey_text_);
  if (!key) return std::unexpected("failed to decode pubkey: " + key.error());
  key_ = *key;
  auto version = semver::parse(app.context().config.version);
  if (!version) return std::unexpected("invalid application version: " + version.error());
  current_ = std::move(*version);
  std::error_code ec;
  installer_ = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program's path: " + ec.message());
  program_ = options_.program ? *options_.program : installer_;
  app.keep_alive(std::make_shared<DownloadsStopper>(gate_));
  return {};
}

update::InstallTarget UpdaterPlugin::target() const {
  update::InstallTarget target;
  target.kind = options_.kind ? *options_.kind : update::detect_install_kind(program_);
  target.program = program_;
  target.installer = installer_;
  if (options_.pkexec) {
    target.pkexec = *options_.pkexec;
    target.pkexec_as_root = true;
  }
  if (options_.dpkg_tools) target.dpkg_tools = *options_.dpkg_tools;
  if (options_.download_base) target.download_base = *options_.download_base;
  return target;
}

std::expected<update::Updater, std::string> UpdaterPlugin::updater_with_endpoints(
    std::vector<std::string> endpoints) const {
  update::UpdaterSettings settings;
  settings.endpoints = std::move(endpoints);
  settings.key = key_;
  settings.current = current_;
  settings.target = target();
  settings.ca_file = options_.ca_file;
  if (options_.low_speed_bytes) settings.low_speed_bytes = *options_.low_speed_bytes;
  if (options_.low_speed_time) settings.low_speed_time = *options_.low_speed_time;
  if (options_.max_package_size) settings.max_package_size = *options_.max_package_size;
  settings.gate = gate_;
  return update::Updater::create(std::move(settings));
}

void UpdaterPlugin::remove_stale_files() const {
  update::InstallTarget t;
  t.program = program_;
  if (options_.download_base) t.download_base = *options_.download_base;
  update::remove_stale_update_files(t);
}

}  // namespace qov::platform
