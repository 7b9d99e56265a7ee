#pragma once
// Fatal stops: one line on standard error naming the thread, the source position
// and the message, then the process ends at once, without unwinding or clean-up.

#include <source_location>
#include <string_view>

namespace qov::platform {

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Names the calling thread for fatal messages (and for the kernel, first 15 bytes)
// and guards its stack (see stack_guard.h). Every thread the shell starts calls it first.
void set_thread_name(std::string_view name);

}  // namespace qov::platform
