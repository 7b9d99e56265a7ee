#pragma once
// The updater plug-in: holds the update-signing public key it was registered with
// and the updater settings of the application's configuration, and builds updaters
// from them. A key that does not parse fails its set-up. When the application ends
// it stops a running download and waits until its partial files are gone.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/plugin.h"
#include "update/download_gate.h"
#include "update/updater.h"

namespace qov::platform {

// Everything here is for tests; the program uses the defaults.
struct UpdaterPluginOptions {
  // A CA bundle to trust instead of the system's.
  std::string ca_file;
  // The program file to replace and start again; the running program when unset.
  std::optional<std::filesystem::path> program;
  // Installed-from-a-package when set, else asked of the package database.
  std::optional<update::InstallKind> kind;
  // Stand-ins for the Debian kind's tools and folders (see update::InstallTarget).
  std::optional<std::filesystem::path> pkexec;  // also used when running as root
  std::optional<update::DpkgTools> dpkg_tools;
  std::optional<std::filesystem::path> download_base;
  // Smaller download bounds than the program's.
  std::optional<std::size_t> low_speed_bytes;
  std::optional<std::chrono::seconds> low_speed_time;
  std::optional<std::size_t> max_package_size;
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(std::string pubkey, UpdaterPluginOptions options = {})
      : pubkey_text_(std::move(pubkey)), options_(std::move(options)) {}
  std::string_view name() const override { return "updater"; }
  std::expected<void, std::string> setup(App& app) override;

  // An updater from the plug-in's settings with its endpoint list replaced. Blocks
  // briefly (it asks the package database how the program was installed): call it
  // off the main thread.
  std::expected<update::Updater, std::string> updater_with_endpoints(std::vector<std::string> endpoints) const;

  // Removes what an earlier process left of its downloads; blocking file work.
  void remove_stale_files() const;

 private:
  update::InstallTarget target() const;

  std::string pubkey_text_;
  UpdaterPluginOptions options_;
  minisign::PublicKey key_;
  semver::Version current_;
  std::filesystem::path program_;
  std::filesystem::path installer_;  // this very program, which runs the privileged step
  std::shared_ptr<update::DownloadGate> gate_ = std::make_shared<update::DownloadGate>();
};

}  // namespace qov::platform
