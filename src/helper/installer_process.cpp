#include "helper/installer_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "core/fatal.h"
#include "desktop/os_error.h"
#include "helper/installer_output.h"
#include "helper/progress_event.h"
#include "helper/spawn_process.h"

namespace qov::helper {
namespace {

constexpr std::size_t kStderrTailLines = 5;
constexpr std::size_t kReaderStack = 2 * 1024 * 1024;

// Both ends close on exec, so that no other child the shell starts meanwhile keeps
// a write end open (which would keep the reads here from ever ending).
std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

struct StartedInstaller {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;
};

std::expected<StartedInstaller, std::string> start_installer(const InstallerCommand& command) {
  auto out = make_pipe();
  if (!out) return std::unexpected(platform::os_error_text(out.error()));
  auto err = make_pipe();
  if (!err) return std::unexpected(platform::os_error_text(err.error()));

  SpawnOptions options;
  options.program = command.node;  // as find_node gave it, not searched for
  options.args = {command.script.string(), command.helper_root.string(), command.package_url};
  options.env_set = {{"PATH", command.path_env}};
  options.stdin_fd = STDIN_FILENO;  // the shell's own
  options.stdout_fd = out->second.get();
  options.stderr_fd = err->second.get();
  const auto pid = spawn_process(options);
  if (!pid) return std::unexpected(platform::os_error_text(pid.error()));
  // The write ends now belong to the child alone; closing ours lets the reads end.
  return StartedInstaller{*pid, std::move(out->first), std::move(err->first)};
}

// True only when the script exited normally with status 0; a signal, another
// status or a failed wait is a failure.
bool wait_installer(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The plain thread that drains standard error while standard output is relayed.
class StderrReader {
 public:
  StderrReader(platform::App& app, UniqueFd pipe) : app_(app), pipe_(std::move(pipe)) {
    pthread_attr_t attr;
    bool started = pthread_attr_init(&attr) == 0;
    if (started) {
      pthread_attr_setstacksize(&attr, kReaderStack);
      started = pthread_create(&thread_, &attr, &StderrReader::run, this) == 0;
      pthread_attr_destroy(&attr);
    }
    if (!started) platform::fatal("failed to spawn thread");
  }
  ~StderrReader() {
    if (!joined_) join();
  }
  StderrReader(const StderrReader&) = delete;
  StderrReader& operator=(const StderrReader&) = delete;

  std::string join() {
    pthread_join(thread_, nullptr);
    joined_ = true;
    return std::move(text_);
  }

 private:
  static void* run(void* self) {
    auto* reader = static_cast<StderrReader*>(self);
    reader->text_ = drain_installer_stderr(reader->app_, std::move(reader->pipe_));
    return nullptr;
  }

  platform::App& app_;
  UniqueFd pipe_;
  std::string text_;
  pthread_t thread_{};
  bool joined_ = false;
};

}  // namespace

std::string drain_installer_stderr(platform::App& app, UniqueFd pipe) {
  if (!pipe) return {};
  std::string text = read_whole_text(pipe.get());
  pipe.reset();
  for (std::string_view line : last_lines_backwards(text, kStderrTailLines)) emit_helper_progress(app, line);
  return text;
}

std::expected<InstallerOutcome, std::string> run_installer(platform::App& app, const InstallerCommand& command) {
  auto started = start_installer(command);
  if (!started) return std::unexpected("Không chạy được bộ cài: " + started.error());

  StderrReader reader(app, std::move(started->err));
  relay_lines(started->out.get(), [&app](std::string line) { emit_helper_progress(app, line); });
  started->out.reset();
  const bool succeeded = wait_installer(started->pid);
  return InstallerOutcome{succeeded, reader.join()};
}

}  // namespace qov::helper
