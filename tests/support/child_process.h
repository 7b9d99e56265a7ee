#pragma once
// A real child process for tests: its own arguments, environment, working folder
// and (as root) user; optional pipes on its standard input and output, or its
// output kept in files. Killed and reaped when the holder goes away, so a failing
// test leaves nothing behind.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "environment.h"
#include "waiting.h"

namespace qov::test {

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = -1;        // exit code, or the signal number
};

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is also the program run
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  std::string cwd;                // unchanged when empty
  bool pipe_stdin = false;
  bool pipe_stdout = false;    // read with read_line()
  bool quiet_stderr = false;   // standard error to /dev/null
  // When set, standard output (unless piped) and standard error (unless quiet) go
  // to files in this folder, read back with stdout_text() and stderr_text();
  // otherwise they are the test's own.
  std::filesystem::path output_dir;
  std::optional<uid_t> uid;  // run as this user and group (needs root)
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void close_stdin();
  // One line of the piped output without its newline; nullopt at the end of the
  // output or when the timeout passes.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = kWaitLimit);

  bool running();
  // How the process ended; nullopt while it is still running at the timeout.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout = kWaitLimit);
  // The exit code, or -1 for a process that did not exit normally (or is still
  // running at the wait limit).
  int exit_code();
  // Asks the process to end (SIGTERM) so that it can clean up; kills it when it has
  // not ended within the wait limit.
  void terminate();
  void kill_now();

  // Empty unless the output went to files (ChildOptions::output_dir).
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  // Collects the status of an ended process; true once it has ended.
  bool reap(bool block);

  pid_t pid_ = -1;
  int stdin_ = -1;   // owned
  int stdout_ = -1;  // owned
  std::string buffer_;  // output read past the last line handed out
  std::optional<ExitStatus> status_;
  std::filesystem::path out_path_, err_path_;
};

}  // namespace qov::test
