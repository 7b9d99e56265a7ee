#include "helper/legacy_helper.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace qov::helper {
namespace {

// Runs the program found through PATH and waits for it; the outcome is not looked at.
void run_and_wait(std::vector<std::string> args) noexcept {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void stop_legacy_helper() noexcept {
  run_and_wait({"systemctl", "--user", "disable", "--now", std::string(kLegacyUnit)});
  run_and_wait({"pkill", "-f", std::string(kLegacyProcessPattern)});
}

}  // namespace qov::helper
