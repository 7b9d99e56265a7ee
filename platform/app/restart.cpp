#include "app/restart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qov::platform {

std::expected<void, std::string> start_after_exit(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are allowed in a threaded process.
  const std::string path = program.string();
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(path.c_str()));
  argv.push_back(nullptr);

  // The child waits for the end of this pipe's write side, which closes only when
  // this process ends (close-on-exec keeps it out of other programs we start).
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    const int err = errno;
    return std::unexpected(std::string("cannot restart: ") + std::strerror(err));
  }
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(fds[0]);
    close(fds[1]);
    return std::unexpected(std::string("cannot restart: ") + std::strerror(err));
  }
  if (pid == 0) {
    close(fds[1]);
    char byte;
    while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(fds[0]);
  // fds[1] stays open on purpose until the process ends.
  return {};
}

}  // namespace qov::platform
