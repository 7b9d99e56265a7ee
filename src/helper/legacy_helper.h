#pragma once
// Stopping the stand-alone companion that an older install left running: its user
// systemd unit and any process still running its entry file.

#include <string_view>

namespace qov::helper {

inline constexpr std::string_view kLegacyUnit = "qov-helper";
inline constexpr std::string_view kLegacyProcessPattern = ".qov-helper/helper/index.mjs";

// Runs `systemctl --user disable --now qov-helper`, then `pkill -f
// .qov-helper/helper/index.mjs`, each found through PATH with the shell's own
// environment, folder and standard streams, and waits for each. Whether they can
// be started and how they end is ignored. Blocks; runs on the blocking pool.
void stop_legacy_helper() noexcept;

}  // namespace qov::helper
