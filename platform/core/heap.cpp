#include "core/heap.h"

#include <glib.h>
#include <malloc.h>

namespace qov::platform::heap {

void limit_arenas() { mallopt(M_ARENA_MAX, kArenaLimit); }

void release_free_pages() { malloc_trim(0); }

void release_once_started() {
  static bool queued = false;
  if (queued) return;
  queued = true;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        release_free_pages();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace qov::platform::heap
