#include "core/process_args.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace qov::platform {

std::vector<std::string> process_args() {
  std::string raw;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) raw.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
  }
  // Arguments end with a NUL each; a process that rewrote its arguments may leave
  // the last one unterminated.
  std::vector<std::string> args;
  std::string_view rest(raw);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

}  // namespace qov::platform
