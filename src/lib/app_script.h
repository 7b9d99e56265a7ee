#pragma once
// The script injected into every top-level document of the main window: it
// defines window.__QOV_APP__ and marks the root element with the platform classes.

#include <string>
#include <string_view>

namespace qov::shell {

// The build's platform word.
inline constexpr std::string_view kPlatformWord = "linux";

// Fills the template's two holes with the platform word and the version, each
// inserted as it stands between single quotes (neither may contain a quote).
std::string main_window_script(std::string_view platform, std::string_view version);

}  // namespace qov::shell
