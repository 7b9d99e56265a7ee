#pragma once
// The updater plug-in: holds the update-signing public key it was registered with
// and the updater settings of the application's configuration, and builds updaters
// from them. A key that does not parse fails its set-up.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/plugin.h"
#include "update/updater.h"

namespace qov::platform {

struct UpdaterPluginOptions {
  // A CA bundle to trust instead of the system's (tests).
  std::string ca_file;
  // The program file to replace and start again; the running program when unset.
  std::optional<std::filesystem::path> program;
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

 private:
  std::string pubkey_text_;
  UpdaterPluginOptions options_;
  minisign::PublicKey key_;
  semver::Version current_;
  std::filesystem::path program_;
};

}  // namespace qov::platform
