#include "app_log.h"

#include <stdio_ext.h>

#include <cstdio>

#include "commands.h"

namespace qov::shell {

void print_app_log(std::string_view msg) {
  constexpr std::string_view prefix = "[qov] ";
  // The stream's own lock is re-entrant and shared with every other stdio writer
  // in the process: holding it across the calls keeps the line in one piece.
  flockfile(stdout);
  const bool ok = std::fwrite(prefix.data(), 1, prefix.size(), stdout) == prefix.size() &&
                  std::fwrite(msg.data(), 1, msg.size(), stdout) == msg.size() &&
                  std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
  if (!ok) {
    // Standard output is gone (a reader that went away, a restarted journal
    // stream): what is left of the line is dropped, so that none of it comes out in
    // front of a later line, and the stream is ready for the next one.
    __fpurge(stdout);
    clearerr(stdout);
  }
  funlockfile(stdout);
}

namespace commands {

void app_log(platform::Call call, std::string msg) {
  print_app_log(msg);
  call.responder->resolve_json("null");
}

}  // namespace commands
}  // namespace qov::shell
