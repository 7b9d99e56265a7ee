#pragma once
// The page's log line: "[qov] <msg>" on standard output.

#include <string_view>

namespace qov::shell {

// Writes "[qov] ", the message unchanged and a newline to standard output as one
// unit under stdio's own stream lock, so that lines of concurrent writers never
// interleave, and flushes. A line that cannot be written is dropped: logging never
// stops the shell.
void print_app_log(std::string_view msg);

}  // namespace qov::shell
