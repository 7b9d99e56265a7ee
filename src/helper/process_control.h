#pragma once
// The companion's process side: where it lives, whether it is installed, which
// Node.js runs it and with which PATH, and starting and stopping the child whose
// handle HelperProc holds.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "helper/helper_proc.h"

namespace qov::platform {
class App;
}

namespace qov::helper {

// The folder "helper" in the application data directory; none when that
// directory cannot be resolved.
std::optional<std::filesystem::path> helper_root(const platform::App& app);

// The entry file "helper/index.mjs" in the helper root is a regular file
// (symbolic links followed): a folder there cannot be run.
bool helper_installed(const platform::App& app);

// The first Node.js candidate that exists: the two in the resource folder, each
// PATH entry (an empty one means the working folder), then the fixed folders.
std::optional<std::filesystem::path> find_node(const platform::App& app);

// The companion's PATH: the Node.js folder, the helper's ffmpeg-static folder, the
// shell's own PATH, two fixed folders; the empty text when an entry holds ':'.
std::string helper_path_env(const platform::App& app, const std::filesystem::path& node);

// The registered HelperProc; stops the process when it was never registered.
HelperProc& helper_proc_state(const platform::App& app);

// Starts the installed companion unless the one the shell started last still runs
// or one already answers on its ports. One start at a time: a second caller waits
// for the first and then finds its child. The child is kept only while
// keep_helper_running is set when it is stored; one started across a stop_helper
// is ended at once. Blocks for the probe and the start: never call it on the GTK
// thread. The error is the text the page sees.
std::expected<void, std::string> start_helper(const platform::App& app);

// Ends the child the shell started, if any (asked first, killed after a short
// grace, collected), then starts the companion as start_helper does. A companion
// the shell did not start is left as it is. Blocks like start_helper.
std::expected<void, std::string> restart_helper(const platform::App& app);

// Clears keep_helper_running, takes the handle out of HelperProc and kills its
// process (the child alone) with SIGKILL; the child is collected off the calling
// thread, which never waits for it. Never fails.
void stop_helper(const platform::App& app);

}  // namespace qov::helper
