#pragma once
// Facts about the operating system, read from the system itself.

#include <optional>
#include <string>
#include <string_view>

namespace qov::platform::os_info {

// The processor architecture in the usual short names: "x86_64", "aarch64", "x86", "arm", ...
std::string arch();
// The kernel's name in lower case: "linux".
std::string os_type();
// The kernel release, e.g. "6.1.0-18-amd64".
std::string version();
std::string hostname();

// The user's language as a BCP-47 tag from the environment's locale settings
// (LC_ALL, then LC_MESSAGES, then LANG): "vi_VN.UTF-8" gives "vi-VN"; none, "C" or
// "POSIX" give nullopt.
std::optional<std::string> locale();
// The same conversion for one locale name.
std::optional<std::string> bcp47_from_posix_locale(std::string_view name);

}  // namespace qov::platform::os_info
