#pragma once
// Running the companion's install script: node with the script, the helper root
// and the package URL; the shell's environment with PATH replaced; its standard
// output relayed line by line as progress events while a reader thread drains its
// standard error.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "core/unique_fd.h"

namespace qov::platform {
class App;
}

namespace qov::helper {

using platform::UniqueFd;

struct InstallerCommand {
  std::filesystem::path node;
  std::filesystem::path script;
  std::filesystem::path helper_root;
  std::string package_url;
  std::string path_env;  // the whole PATH value the script gets
};

struct InstallerOutcome {
  bool succeeded = false;  // exited normally with status 0
  std::string stderr_text;
};

// Starts the script, relays its output, waits for it and for its standard error to
// be drained. The error is "Không chạy được bộ cài: {}" when it cannot be started.
std::expected<InstallerOutcome, std::string> run_installer(platform::App& app, const InstallerCommand& command);

// The reader thread's body: reads the pipe to its end, closes it, sends up to five
// of its last lines as progress events (last first) and returns the whole text
// (empty when it is not UTF-8). Nothing is read when there is no pipe.
std::string drain_installer_stderr(platform::App& app, UniqueFd pipe);

}  // namespace qov::helper
