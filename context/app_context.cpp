#include "app_context.h"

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

// The version text is a compiled-in constant; parsing it cannot fail at run time, and
// the build checks the same text through the project version.
constexpr SemVer parse_version(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t part = 0;
  for (char c : text) {
    if (c == '.') {
      ++part;
    } else {
      *parts[part] = *parts[part] * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  return v;
}
static_assert(parse_version(config::kVersion) == SemVer{0, 3, 4});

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
      .version = parse_version(config::kVersion),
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
