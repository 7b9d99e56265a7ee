#pragma once
// Showing a file in the desktop's file manager.

#include <expected>
#include <string>

namespace qov::platform {

// Asks the file manager to show the item selected in its folder (the freedesktop
// FileManager1 interface on the session bus); without one, opens the item's folder
// with the desktop's default handler. Blocks for the bus call: pool threads only.
std::expected<void, std::string> reveal_in_file_manager(const std::string& absolute_path);

}  // namespace qov::platform
