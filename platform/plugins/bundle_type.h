#pragma once
// How the running program was installed: "deb" when its file belongs to an
// installed Debian package, found in dpkg's file lists.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qov::platform {

// True when a "*.list" file in `dpkg_info` names `program` (or, on a merged /usr,
// the same file under the other prefix). The package's own list is read first.
bool listed_by_dpkg(const std::filesystem::path& program, const std::filesystem::path& dpkg_info,
                    std::string_view package_name);

// "deb" or nothing, for the running program; worked out once, then cached. Reads
// files: call it off the main thread.
std::optional<std::string> running_bundle_type(std::string_view package_name);

}  // namespace qov::platform
