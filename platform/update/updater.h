#pragma once
// An updater: fetches the update manifest from its endpoints, offers a strictly
// newer version, then downloads, verifies and installs that version's package.
// Every call blocks; run it on the blocking pool.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/download_gate.h"
#include "update/install.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace qov::platform::update {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https URLs of the manifest, tried in order
  minisign::PublicKey key;
  semver::Version current;
  InstallTarget target;
  std::string ca_file;  // a CA bundle to trust instead of the system's (tests)
  std::chrono::milliseconds manifest_timeout{60'000};
  std::chrono::milliseconds download_timeout{3'600'000};
  std::size_t max_manifest_size = 1 << 20;
  // A package download ends when it stays under this speed for this long, or grows
  // past this size.
  std::size_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  std::size_t max_package_size = std::size_t{1} << 30;
  // Closed when the process ends; a private one when unset.
  std::shared_ptr<DownloadGate> gate;
};

struct Offer {
  std::string version;          // canonical form
  std::string current_version;  // canonical form
  std::string url;
  std::string signature;  // as the manifest gave it
};

class Updater {
 public:
  // Fails for an endpoint that is not an https URL.
  static std::expected<Updater, std::string> create(UpdaterSettings settings);

  // An offer, nothing when the manifest's version is not newer, or an error.
  std::expected<std::optional<Offer>, std::string> check() const;
  std::expected<void, std::string> download_and_install(const Offer& offer) const;

  const std::filesystem::path& program() const { return settings_.target.program; }

 private:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
  std::expected<std::string, std::string> fetch_manifest(const std::string& endpoint) const;

  UpdaterSettings settings_;
};

// Text safe to keep in an error: scheme, host and port only, no credentials, path
// or query.
std::string url_origin_for_errors(std::string_view url);

}  // namespace qov::platform::update
