#pragma once
// The application context: the read-only record from which the shell runs,
// assembled once at start-up on the context thread from compiled-in data.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "acl.h"
#include "assets.h"

namespace qov::context {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct Configuration {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view frontend_dist;  // "../offline"; no development URL
  std::array<std::string_view, 5> bundle_icons;
  // Plug-in name → its JSON settings; exactly "deep-link" and "updater".
  // nlohmann::json objects keep their keys in ascending byte order.
  nlohmann::json plugins;
};

struct PackageInfo {
  std::string_view name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view crate_name;  // the short package name "qov-connect"
};

// 32 × 32 straight-alpha RGBA, rows top to bottom; refers to compiled-in pixels.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PageScript {
  std::string_view name;    // "core", "autostart", "deep-link", ...
  std::string_view source;  // compiled-in JavaScript
};

struct AppContext {
  Configuration config;
  AssetTable assets;
  PackageInfo package_info;
  // Permission manifests, command grants and scopes behind one lock; shared with
  // the framework, which adds the run-time grant to it.
  std::shared_ptr<Authority> authority;
  std::optional<Icon> default_window_icon;
  std::span<const PageScript> page_scripts;
};

// Assembles the record. Reads only compiled-in data and the table it is given.
AppContext app_context(AssetTableValue assets);

// Body of the context thread: builds the record into `result`.
void app_context_thread_main(AssetTableValue assets, std::optional<AppContext>& result);

// The 32 × 32 default window icon pixels compiled in from icons/32x32.png.
Icon default_window_icon();
// The 8 global page scripts in their fixed order.
std::span<const PageScript> global_page_scripts();

}  // namespace qov::context
