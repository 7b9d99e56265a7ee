#pragma once
// How the UI process's allocator holds memory. The heavy allocation happens in the
// web engine's own processes; here a few threads allocate little, so glibc's
// default of one arena per thread (each keeping its own free pages) costs more
// memory than it saves in contention.

namespace qov::platform::heap {

// The most malloc arenas the process uses; threads beyond share them (each keeps
// its own small cache of freed blocks, so short allocations rarely meet).
inline constexpr int kArenaLimit = 2;

// Caps the arenas at kArenaLimit. Call at start-up, before other threads allocate.
void limit_arenas();

// Hands the free pages inside every arena back to the system (start-up frees a
// lot that the allocator would otherwise keep resident). Thread-safe; it takes
// each arena's lock in turn.
void release_free_pages();

// On the first call only, queues release_free_pages() at low priority on the
// main loop: start-up has settled once the first page has loaded. Main thread.
void release_once_started();

}  // namespace qov::platform::heap
