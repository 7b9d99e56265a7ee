#include "app_log.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "commands.h"
#include "core/fatal.h"

namespace qov::shell {

void print_app_log(std::string_view msg) {
  constexpr std::string_view prefix = "[qov] ";
  // The stream's own lock is re-entrant and shared with every other stdio writer
  // in the process: holding it across the calls keeps the line in one piece.
  flockfile(stdout);
  errno = 0;
  const bool ok = std::fwrite(prefix.data(), 1, prefix.size(), stdout) == prefix.size() &&
                  std::fwrite(msg.data(), 1, msg.size(), stdout) == msg.size() &&
                  std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
  const int err = errno;
  funlockfile(stdout);
  if (!ok) {
    platform::fatal("failed printing to stdout: " + std::system_category().message(err) +
                    " (os error " + std::to_string(err) + ")");
  }
}

namespace commands {

void app_log(platform::Call call, std::string msg) {
  print_app_log(msg);
  call.responder->resolve_json("null");
}

}  // namespace commands
}  // namespace qov::shell
