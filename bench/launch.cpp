/*
 * Starts a program once and returns the times its preloaded probe recorded, as milliseconds after
 * the moment just before fork. measure_start prepares a scratch home and runtime directory and a
 * session bus, optionally starts a bus service, builds the environment and argv, forks and execs,
 * then polls every millisecond until the probe's file appears, the program exits or the timeout
 * passes. On success on_first_call runs while the program still lives; in every case its process
 * group is then ended before the probe file is read.
 */
#include "launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "session.h"

namespace qov::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Same clock as the probe, so the two can be subtracted: tv_sec 12 and tv_nsec 500000000 give
  // 12.5.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Built from scratch rather than inherited, so only DISPLAY and XAUTHORITY pass through from the
// caller, and only when set.
std::vector<std::string> environment(const fs::path& root, const std::string& bus, const Program& program,
                                     const fs::path& probe, const fs::path& probe_file) {
  std::vector<std::string> env{
      "HOME=" + (root / "home").string(),
      "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
      "PATH=/usr/bin:/bin",
      "DBUS_SESSION_BUS_ADDRESS=" + bus,
      "NO_AT_BRIDGE=1",
      // As in the suite's process tests: no web-engine sandbox in this environment.
      "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
      "LANG=C.UTF-8",
      "LD_PRELOAD=" + probe.string(),
      "QOV_BENCH_PROBE_FILE=" + probe_file.string(),
      "QOV_BENCH_PROBE_CALL=" + program.call_scheme,
  };
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// The pointers point into `strings`, which must stay alive and unresized until execve; the
// trailing null ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string tail(const fs::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the last 2000 characters of the log go into a failure message.
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

Timeline read_timeline(const fs::path& file, double started) {
  Timeline out;
  std::ifstream in(file);
  std::string name;
  double at = 0;
  while (in >> name >> at) out[name] = (at - started) * 1e3;
  return out;
}

}  // namespace

std::expected<Timeline, std::string> measure_start(const Program& program, const fs::path& probe,
                                                   std::chrono::seconds timeout,
                                                   const std::function<void(pid_t)>& on_first_call,
                                                   const BusService& on_bus) {
  ScratchDir scratch;
  const fs::path root = scratch.path();
  fs::create_directories(root / "home");
  fs::create_directories(root / "runtime");
  // Leaves the runtime directory at mode 0700 for its owner, as the XDG base directory spec asks
  // of XDG_RUNTIME_DIR.
  fs::permissions(root / "runtime", fs::perms::owner_all);
  SessionBus bus;
  // Outlives the program (ended before this returns) and ends before the bus.
  std::shared_ptr<void> bus_service;
  if (on_bus) {
    bus_service = on_bus(bus.address());
    // This returns before fork, so no program is started.
    if (!bus_service) return std::unexpected(program.name + ": the desktop's bus service did not start");
  }

  const fs::path probe_file = root / "probe.txt";
  const fs::path log = root / "output.log";
  std::vector<std::string> env = environment(root, bus.address(), program, probe, probe_file);
  std::vector<std::string> args{program.path.string()};
  args.insert(args.end(), program.args.begin(), program.args.end());
  std::vector<char*> envp = pointers(env);
  std::vector<char*> argv = pointers(args);
  const std::string log_path = log.string();

  // Read before fork, so every time includes fork and exec.
  const double started = monotonic_seconds();
  const pid_t pid = fork();
  if (pid < 0) return std::unexpected("fork failed");
  // The child only calls setpgid, open, dup2 and execve on data prepared above.
  if (pid == 0) {
    // Its own process group, so that the web engine's helpers end with it.
    setpgid(0, 0);
    const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails; the parent then sees the child exit before any probe file
    // appears.
    _exit(127);
  }
  // Set in both processes, so the group exists whichever runs first and kill_group_and_wait can
  // reach it.
  setpgid(pid, pid);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string failure;
  // The probe writes its file whole through a rename, so once the file exists it is complete.
  while (!fs::exists(probe_file)) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      failure = program.name + " ended before its first call:\n" + tail(log);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      failure = program.name + " made no call in time:\n" + tail(log);
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  // Runs only on success, while the program is still running.
  if (failure.empty() && on_first_call) on_first_call(pid);
  kill_group_and_wait(pid, 5000);
  if (!failure.empty()) return std::unexpected(failure);
  return read_timeline(probe_file, started);
}

}  // namespace qov::bench
