#include "update/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/unique_fd.h"
#include "desktop/os_error.h"

extern char** environ;

namespace qov::platform::update {

std::string os_error(std::string_view what) { return os_error_text(what, errno); }

namespace {

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Children start with no signal blocked, whatever the calling thread has blocked:
// a package tool must stay stoppable by the usual signals.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

std::expected<ProgramResult, std::string> run_program(const ProgramRun& run) {
  if (run.argv.empty()) return std::unexpected("no program to start");
  std::vector<char*> args;
  for (const auto& a : run.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  UniqueFd read_end;
  UniqueFd write_end;
  if (run.capture) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error("cannot start " + run.argv[0]));
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
  }
  SpawnActions actions;
  if (run.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(actions.get(), run.stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  }
  if (run.capture) {
    posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  }
  if (run.quiet) posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);

  const SpawnAttributes attributes;
  pid_t pid = -1;
  const int err = posix_spawn(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
  if (err != 0) {
    errno = err;
    return std::unexpected(os_error("cannot start " + run.argv[0]));
  }
  write_end.reset();

  ProgramResult result;
  if (run.capture) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(read_end.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const std::size_t room = run.max_output - std::min(run.max_output, result.output.size());
      result.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error("cannot wait for " + run.argv[0]));
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace qov::platform::update
