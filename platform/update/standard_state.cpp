#include "update/standard_state.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qov::platform::update {
namespace {

// True when the soft limit is `value` now.
bool set_limit(int resource, rlim_t value) {
  rlimit wanted{value, value};
  if (setrlimit(resource, &wanted) == 0) return true;
  // Raising the hard limit needs privilege; without it, the soft limit goes up to it.
  rlimit now{};
  if (getrlimit(resource, &now) != 0) return false;
  now.rlim_cur = value == RLIM_INFINITY ? now.rlim_max : std::min(value, now.rlim_max);
  return setrlimit(resource, &now) == 0 && now.rlim_cur == value;
}

}  // namespace

bool reopen_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

bool set_limits_for_package_tools() {
  set_limit(RLIMIT_CORE, 0);
  const bool no_file_limit = set_limit(RLIMIT_FSIZE, RLIM_INFINITY);
  const bool no_cpu_limit = set_limit(RLIMIT_CPU, RLIM_INFINITY);
  return no_file_limit && no_cpu_limit;
}

}  // namespace qov::platform::update
