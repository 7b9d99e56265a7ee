#include "app_context.h"

#include <optional>

#include "config.h"
#include "embedded_data.h"

namespace qov::context {
namespace {

nlohmann::json plugin_configuration() {
  using nlohmann::json;
  json config = json::object();
  config["deep-link"] = {
      {"desktop", {{"schemes", json::array({config::kDeepLinkScheme})}}},
      {"mobile", json::array({{{"appLink", false}, {"scheme", json::array({config::kDeepLinkScheme})}}})},
  };
  config["updater"] = {
      {"endpoints", json::array({config::kUpdateManifestUrl})},
      {"pubkey", config::kUpdatePubkey},
  };
  return config;
}

// The version's three numbers, before any pre-release ("-beta.1") or build
// ("+build.5") suffix; nothing when the text does not start with them. The text is
// a compiled-in constant, so the build itself checks that it parses.
constexpr std::optional<SemVer> parse_version(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t part = 0;
  bool digits = false;
  for (char c : text) {
    if (c == '-' || c == '+') break;
    if (c == '.' && digits && part < 2) {
      ++part;
      digits = false;
    } else if (c >= '0' && c <= '9') {
      *parts[part] = *parts[part] * 10 + static_cast<std::uint64_t>(c - '0');
      digits = true;
    } else {
      return std::nullopt;
    }
  }
  if (part != 2 || !digits) return std::nullopt;
  return v;
}
static_assert(parse_version(config::kVersion).has_value(), "the version must be a Semantic Versioning text");
static_assert(parse_version("0.5.0-beta.1+build.5") == SemVer{0, 5, 0});
static_assert(parse_version("12.34.56") == SemVer{12, 34, 56});
static_assert(!parse_version("0.5") && !parse_version("0..5") && !parse_version("v0.5.0"));

}  // namespace

Icon default_window_icon() {
  return Icon{embedded::icon_rgba(), embedded::icon_width(), embedded::icon_height()};
}

std::span<const PageScript> global_page_scripts() { return embedded::page_scripts(); }

AppContext app_context(AssetTableValue assets) {
  Configuration configuration{
      .product_name = config::kProductName,
      .version = config::kVersion,
      .identifier = config::kIdentifier,
      .frontend_dist = "../offline",
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"},
      .plugins = plugin_configuration(),
  };
  PackageInfo package_info{
      .name = config::kProductName,
      .version = *parse_version(config::kVersion),
      .authors = "QOV",
      .description = "QOV Connect: the QOV web application in a desktop shell built on its own "
                     "application-shell framework",
      .crate_name = config::kPackageName,
  };
  return AppContext{
      .config = std::move(configuration),
      .assets = AssetTable(std::move(assets)),
      .package_info = package_info,
      .authority = Authority::compiled_in(),
      .default_window_icon = default_window_icon(),
      .page_scripts = global_page_scripts(),
  };
}

void app_context_thread_main(AssetTableValue assets, std::optional<AppContext>& result) {
  result.emplace(app_context(std::move(assets)));
}

}  // namespace qov::context
