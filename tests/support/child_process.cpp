#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

namespace qov::test {
namespace {

// One descriptor, closed when it goes out of scope unless handed on.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end = Fd(ends[0]);
  write_end = Fd(ends[1]);
  return true;
}

Fd open_output(const std::filesystem::path& path) {
  return Fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

ExitStatus decode(int status) {
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  return {false, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
}

std::string read_whole(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
  Fd in_read, in_write, out_read, out_write, out_file, err_file;
  if (options.pipe_stdin && !make_pipe(in_read, in_write)) return;
  if (options.pipe_stdout && !make_pipe(out_read, out_write)) return;
  if (!options.output_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.output_dir, ec);
    static std::atomic<int> serial = 0;
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(serial++);
    if (!options.pipe_stdout) {
      out_path_ = options.output_dir / ("stdout-" + tag + ".txt");
      out_file = open_output(out_path_);
      if (out_file.get() < 0) return;
    }
    if (!options.quiet_stderr) {
      err_path_ = options.output_dir / ("stderr-" + tag + ".txt");
      err_file = open_output(err_path_);
      if (err_file.get() < 0) return;
    }
  }
  Fd null_err(options.quiet_stderr ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1);
  const int child_out = out_write.get() >= 0 ? out_write.get() : out_file.get();
  const int child_err = null_err.get() >= 0 ? null_err.get() : err_file.get();

  // Everything the child needs is built before fork: other threads of the test may
  // hold locks, so after it only async-signal-safe calls are made.
  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const std::optional<uid_t> uid = options.uid;

  pid_ = fork();
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copies, so exactly these three are passed on.
    if (in_read.get() >= 0) dup2(in_read.get(), STDIN_FILENO);
    if (child_out >= 0) dup2(child_out, STDOUT_FILENO);
    if (child_err >= 0) dup2(child_err, STDERR_FILENO);
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    if (uid) {
      const gid_t gid = static_cast<gid_t>(*uid);
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*uid) != 0) _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid_ < 0) return;
  stdin_ = in_write.release();
  stdout_ = out_read.release();
}

ChildProcess::~ChildProcess() {
  close_stdin();
  if (stdout_ >= 0) close(stdout_);
  kill_now();
}

void ChildProcess::close_stdin() {
  if (stdin_ >= 0) close(std::exchange(stdin_, -1));
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (stdout_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd p{stdout_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[512];
    const ssize_t n = read(stdout_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::reap(bool block) {
  if (status_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = 0;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  status_ = decode(status);
  return true;
}

bool ChildProcess::running() { return pid_ > 0 && !reap(false); }

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (running() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

int ChildProcess::exit_code() {
  const auto status = wait_for();
  return status && status->exited ? status->code : -1;
}

void ChildProcess::terminate() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  if (!wait_for()) kill_now();
}

void ChildProcess::kill_now() {
  if (!running()) return;
  kill(pid_, SIGKILL);
  reap(true);
}

std::string ChildProcess::stdout_text() const { return read_whole(out_path_); }
std::string ChildProcess::stderr_text() const { return read_whole(err_path_); }

}  // namespace qov::test
