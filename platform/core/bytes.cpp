#include "core/bytes.h"

#include <sys/mman.h>

namespace qov::platform {

void* map_large_buffer(std::size_t bytes) {
  void* start = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  // Only advice: a kernel without huge pages refuses it, and the buffer then
  // works with small ones.
  madvise(start, bytes, MADV_HUGEPAGE);
  return start;
}

void unmap_large_buffer(void* start, std::size_t bytes) noexcept { munmap(start, bytes); }

}  // namespace qov::platform
