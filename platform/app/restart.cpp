#include "app/restart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "update/package_kind.h"

namespace qov::platform {

std::expected<void, std::string> start_after_exit(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) {
  // This process ends once the child waits; a program that cannot be started must
  // be found now, while the running one can still go on.
  if (access(program.c_str(), X_OK) != 0) {
    const int err = errno;
    return std::unexpected("cannot restart: the new program cannot be run: " + std::string(std::strerror(err)));
  }
  if (!update::check_elf_file(program)) return std::unexpected("cannot restart: the new program is not a program for this machine");

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are allowed in a threaded process.
  const std::string path = program.string();
  const std::string failed = "qov-connect: cannot start the new program " + path + "\n";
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
    // Too late to keep the old process; at least say so where its output went.
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, failed.data(), failed.size());
    _exit(127);
  }
  close(fds[0]);
  // fds[1] stays open on purpose until the process ends.
  return {};
}

}  // namespace qov::platform
