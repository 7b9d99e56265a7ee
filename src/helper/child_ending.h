#pragma once
// Ending the companion children the shell started and collecting them, so that
// none is left running unmanaged or as a zombie.

#include <sys/types.h>

#include <chrono>

namespace qov::helper {

// How long a companion asked to end gets before it is killed.
inline constexpr std::chrono::milliseconds kEndGrace{1500};

// Asks the child to end (SIGTERM, with SIGCONT so that a stopped one can act on
// it), kills it with SIGKILL when it is still there after `grace`, and collects it.
// A child that has already ended is only collected. Blocks for up to `grace` and
// the kill: never call it on the GTK thread.
void end_child(pid_t pid, std::chrono::milliseconds grace = kEndGrace);

// Kills the child with SIGKILL at once and collects it on a short-lived thread of
// its own, so that the caller (the GTK thread, for the tray's quit) never waits.
void kill_child(pid_t pid);

}  // namespace qov::helper
