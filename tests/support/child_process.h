#pragma once
// A child process for tests: started with its own environment, its output kept in
// files, waited for with a deadline, and killed if the test leaves it running.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qov::test {

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = -1;        // exit code, or the signal number
};

class ChildProcess {
 public:
  // argv[0] is the program path. env replaces the environment entirely.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env,
               std::filesystem::path output_dir, std::optional<std::filesystem::path> cwd = std::nullopt);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the process ends; nullopt when the deadline passes first.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  bool running();
  void kill_now();

  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::filesystem::path out_path_, err_path_;
};

// Polls cond every 50 ms until it holds or the timeout passes.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

}  // namespace qov::test
