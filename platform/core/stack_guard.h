#pragma once
// The stack-overflow guard: a thread that runs off the end of its stack reports
// "thread '<name>' has overflowed its stack" on standard error and the process
// aborts, instead of dying of a bare SIGSEGV. Other faults keep their default
// behaviour.

#include <string_view>

namespace qov::platform {

// Installs the SIGSEGV and SIGBUS handler and guards the calling thread as "main".
// Called once at start-up, before any other thread is started.
void install_stack_overflow_guard();

// Gives the calling thread an alternate signal stack (the handler cannot run on a
// stack that has overflowed) and records where its stack ends. Every thread the
// shell starts does this through set_thread_name.
void guard_this_thread(std::string_view name);

}  // namespace qov::platform
