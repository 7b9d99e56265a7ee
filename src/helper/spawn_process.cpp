#include "helper/spawn_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <cstring>
#include <string_view>

extern char** environ;

namespace qov::helper {
namespace {

// Frees the spawn attributes and file actions however the start ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int redirect(posix_spawn_file_actions_t* actions, int fd, int target, int null_flags) {
  if (fd >= 0) return posix_spawn_file_actions_adddup2(actions, fd, target);
  return posix_spawn_file_actions_addopen(actions, target, "/dev/null", null_flags, 0);
}

// The inherited environment less the variables that are set anew, then those.
std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(options.env_set.begin(), options.env_set.end(),
                                      [&](const auto& set) { return set.first == name; });
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : options.env_set) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<pid_t, int> spawn_process(const SpawnOptions& options) {
  // The child changes its working folder before it executes the program, so a
  // relative program path is made absolute here, against the shell's folder.
  std::filesystem::path exec_path = options.program;
  if (exec_path.is_relative() && !options.cwd.empty()) {
    std::error_code ec;
    exec_path = std::filesystem::absolute(options.program, ec);
    if (ec) return std::unexpected(ec.value());
  }

  std::vector<std::string> argv_texts{options.program.string()};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = child_environment(options);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  SpawnSetup setup;
  int err = 0;
  if (!err) err = redirect(&setup.actions, options.stdin_fd, STDIN_FILENO, O_RDONLY);
  if (!err) err = redirect(&setup.actions, options.stdout_fd, STDOUT_FILENO, O_WRONLY);
  if (!err) err = redirect(&setup.actions, options.stderr_fd, STDERR_FILENO, O_WRONLY);
  if (!err && !options.cwd.empty()) err = posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd.c_str());
  // Descriptors the shell opened without close-on-exec stay with the shell.
  if (!err) err = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!err) err = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (!err) err = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (!err) err = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (err) return std::unexpected(err);

  pid_t pid = -1;
  err = posix_spawn(&pid, exec_path.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (err) return std::unexpected(err);
  return pid;
}

}  // namespace qov::helper
