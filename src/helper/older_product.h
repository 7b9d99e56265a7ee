#pragma once
// What the shell reads of the home folder's older installs: the stand-alone
// companion's entry and the older product's ("QOV Studio") pairing key. Read only.

#include <filesystem>
#include <optional>
#include <string>

namespace qov::helper {

// $HOME when set (even empty), else $USERPROFILE when set, else the empty path
// (names joined to it are then relative to the working folder).
std::filesystem::path home_dir();

// The entry of an older stand-alone companion, ".qov-helper/helper/index.mjs" in
// the home folder, exists (symbolic links followed; any file type).
bool legacy_helper_present();

// The older product's data folder: $QOV_STUDIO_DATA, else the absolute "dataDir"
// of its config.json, else "QOV Studio" in the home folder.
std::filesystem::path studio_data_dir();

// The "pairKey" of the older product's settings.json when it is 64 hexadecimal
// digits; nothing otherwise. Reads two small files; never blocks on anything but
// the file system.
std::optional<std::string> studio_pair_key();

}  // namespace qov::helper
