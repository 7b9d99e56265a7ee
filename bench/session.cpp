#include "session.h"

#include <cstdlib>

#include "cpu_meter.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace qov::bench {
namespace {

using namespace std::chrono_literals;

// Reaps children matching `target` (a pid, or a negated process group) until none
// is left. Processes that are not our children are watched until they are gone.
void reap(pid_t target, int max_wait_ms) {
  for (int waited = 0; waited < max_wait_ms; waited += 2) {
    const pid_t got = waitpid(target, nullptr, WNOHANG);
    if (got > 0) continue;
    if (got < 0 && errno == ECHILD && kill(target, 0) != 0 && errno == ESRCH) return;
    std::this_thread::sleep_for(2ms);
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/qov-bench-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("cannot create a scratch directory");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

SessionBus::SessionBus() {
  FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  if (!out) throw std::runtime_error("cannot start dbus-daemon");
  char line[512];
  if (std::fgets(line, sizeof line, out)) address_ = line;
  if (std::fgets(line, sizeof line, out)) pid_ = static_cast<pid_t>(std::atol(line));
  pclose(out);
  while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  if (address_.empty() || pid_ <= 0) throw std::runtime_error("dbus-daemon gave no address");
}

SessionBus::~SessionBus() {
  kill(pid_, SIGTERM);
  reap(pid_, 2000);
}

void become_subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void kill_group_and_wait(pid_t leader, int max_wait_ms) {
  kill(-leader, SIGKILL);
  reap(-leader, max_wait_ms);
}

IsolatedRun::IsolatedRun() {
  become_subreaper();
  scratch_.emplace();
  bus_.emplace();
  setenv("HOME", scratch_->path().c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) unsetenv(name);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
}

void IsolatedRun::finish(int code) {
  for (pid_t helper : child_processes("WebKit")) {
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
  }
  bus_.reset();
  scratch_.reset();
  std::fflush(stdout);
  _exit(code);
}

}  // namespace qov::bench
