#pragma once
// The URI schemes the shell registers with the web engine. The asset scheme serves
// the embedded pages (the boot page is "qov-app://localhost/index.html"); page calls
// travel as POST requests on the page-call scheme ("qov-ipc://localhost/<command>").
// Calls whose Origin uses either scheme, or the asset origin, count as local.

#include <string_view>

namespace qov::context {

inline constexpr std::string_view kAssetScheme = "qov-app";
inline constexpr std::string_view kAssetHost = "localhost";
// The host under which embedded pages would be served over plain http. The shell
// serves nothing that way, so whatever answers there (any local program on a
// loopback port) is refused by the navigation guard and never counts as local.
inline constexpr std::string_view kAssetHttpHost = "qov-app.localhost";
inline constexpr std::string_view kIpcScheme = "qov-ipc";
inline constexpr std::string_view kBootPageUrl = "qov-app://localhost/index.html";

}  // namespace qov::context
