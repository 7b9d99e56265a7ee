#include "private_bus.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace qov::test {

PrivateBus::PrivateBus() {
  FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  if (!out) throw std::runtime_error("cannot start dbus-daemon");
  char line[512];
  if (fgets(line, sizeof line, out)) address_ = line;
  if (fgets(line, sizeof line, out)) pid_ = static_cast<pid_t>(std::stol(line));
  pclose(out);
  while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  if (address_.empty() || pid_ <= 0) throw std::runtime_error("dbus-daemon gave no address");
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) kill(pid_, SIGTERM);
}

}  // namespace qov::test
