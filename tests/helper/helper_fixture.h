#pragma once
// What the companion manager's tests share: an application with HelperProc, a
// temporary folder, environment changes, the stand-in companion installed or run
// by the test, loopback servers that answer a fixed reply or never answer, and
// clean-up of the companions a test left running.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app_context.h"
#include "assets.h"
#include "child_process.h"
#include "environment.h"
#include "helper/helper_proc.h"
#include "temp_dir.h"
#include "waiting.h"

namespace qov::test {

namespace fs = std::filesystem;

inline std::shared_ptr<platform::App> make_helper_app() {
  auto app = std::make_shared<platform::App>(context::app_context(context::embedded_asset_table()),
                                             std::vector<std::string>{}, "key",
                                             std::make_shared<platform::StateRegistry>());
  app->manage(std::make_shared<helper::HelperProc>());
  return app;
}

// Runs with the working folder changed, and changes it back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

// Sets (or, with nullopt, removes) a variable of this process; the old value comes
// back when the holder goes away.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

inline const fs::path kStandin = fs::path(QOV_SOURCE_DIR) / "tests/fixtures/helper-standin.mjs";
inline constexpr std::string_view kIdentifier = "com.vantoria.connect";

inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the stand-in where an install leaves the companion, under a data base
// ($XDG_DATA_HOME); returns the helper root.
inline fs::path install_standin(const fs::path& data_base) {
  const fs::path root = data_base / kIdentifier / "helper";
  fs::create_directories(root / "helper");
  fs::copy_file(kStandin, root / "helper" / "index.mjs", fs::copy_options::overwrite_existing);
  return root;
}

// The stand-in as the test's own child on a port, once it listens.
inline std::unique_ptr<ChildProcess> run_standin(
    std::uint16_t port, const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {}) {
  ChildOptions options;
  options.argv = {program_path("node"), kStandin.string(), std::to_string(port)};
  options.env = environment_with(env);
  options.pipe_stdout = true;
  auto child = std::make_unique<ChildProcess>(options);
  auto line = child->read_line();
  EXPECT_TRUE(line && *line == "listening " + std::to_string(port)) << "the stand-in did not start on " << port;
  return child;
}

// A socket bound to a loopback port.
inline int bound_socket(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Listens on a port and never accepts: connections complete, nothing answers.
class SilentListener {
 public:
  explicit SilentListener(std::uint16_t port) : fd_(bound_socket(port)) { EXPECT_GE(fd_, 0) << port; }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

 private:
  int fd_;
};

// Answers every connection with the same raw HTTP response, after reading the
// request's head.
class FixedAnswerServer {
 public:
  FixedAnswerServer(std::uint16_t port, std::string response) : fd_(bound_socket(port)), response_(std::move(response)) {
    EXPECT_GE(fd_, 0) << port;
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~FixedAnswerServer() {
    stopping_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FixedAnswerServer(const FixedAnswerServer&) = delete;
  FixedAnswerServer& operator=(const FixedAnswerServer&) = delete;

  // Connections accepted so far.
  int connections() const { return connections_; }

  static std::string reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      ++connections_;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      std::size_t sent = 0;
      while (sent < response_.size()) {
        const ssize_t n = ::send(conn, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(conn);
    }
  }

  int fd_;
  std::string response_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Accepts every connection, counts it and never answers; the connections stay open
// until the server goes away.
class HangingServer {
 public:
  explicit HangingServer(std::uint16_t port) : fd_(bound_socket(port)) {
    EXPECT_GE(fd_, 0) << port;
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~HangingServer() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (int conn : open_) ::close(conn);
    if (fd_ >= 0) ::close(fd_);
  }
  HangingServer(const HangingServer&) = delete;
  HangingServer& operator=(const HangingServer&) = delete;

  int connections() const { return connections_; }

 private:
  void serve() {
    for (;;) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      open_.push_back(conn);
      ++connections_;
    }
  }

  int fd_;
  std::vector<int> open_;  // touched by the serving thread until it is joined
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Process identifiers of this process's children that run a companion
// ("helper/index.mjs") and have not ended; zombies do not count.
inline std::vector<pid_t> running_companions() {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    std::istringstream rest(stat.substr(close + 2));
    if (!(rest >> state >> parent) || state == 'Z' || parent != ::getpid()) continue;
    std::ifstream cmd_file(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline{std::istreambuf_iterator<char>(cmd_file), std::istreambuf_iterator<char>()};
    if (cmdline.find(std::string("helper/index.mjs") + '\0') != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// Ends a companion that a test started through the shell's code and collects it.
inline void kill_and_reap(pid_t pid) {
  if (pid <= 0) return;
  // Only a child not collected yet: its number cannot belong to another process.
  if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The state letter of a process in /proc ('R', 'S', 'T', 'Z', ...); 0 when gone.
inline char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

}  // namespace qov::test
