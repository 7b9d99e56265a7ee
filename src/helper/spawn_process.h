#pragma once
// Starting a child program with its own working folder, a few variables set on top
// of the inherited environment and chosen standard streams. The child inherits no
// other descriptor of the shell, starts with an empty signal mask and default
// signal dispositions (the shell ignores SIGPIPE), and is neither waited for nor
// signalled by this code.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qov::helper {

struct SpawnOptions {
  // Passed as argv[0] as given. A relative path names the file that the shell sees
  // from its own working folder, also when the child gets another one.
  std::filesystem::path program;
  std::vector<std::string> args;  // after argv[0]
  std::filesystem::path cwd;      // the child's working folder; empty: the shell's
  // Set on top of the inherited environment, replacing variables of those names.
  std::vector<std::pair<std::string, std::string>> env_set;
  // Descriptors that become the child's standard streams; -1: the null device.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// The child's process identifier, or the error number of a failed start (also when
// the program cannot be executed).
std::expected<pid_t, int> spawn_process(const SpawnOptions& options);

}  // namespace qov::helper
