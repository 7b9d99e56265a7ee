// The allocator settings of the UI process: shared arenas, and free pages handed
// back to the system, once after start-up and on demand.

#include <gtest/gtest.h>

#include <glib.h>
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/heap.h"

namespace qov::platform::heap {
namespace {

// Resident anonymous memory of this process, KiB.
long anonymous_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Anonymous:")) return std::strtol(line.c_str() + 10, nullptr, 10);
  }
  return -1;
}

// The arenas malloc_info reports ("<heap nr=").
int arenas_in_use() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  std::fclose(out);
  const std::string info(text, size);
  std::free(text);
  int count = 0;
  for (auto at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) ++count;
  return count;
}

// 32 MiB of small blocks freed again, with one block kept after them so that the
// allocator cannot give the space back by shrinking its top.
class Garbage {
 public:
  static constexpr int kBlocks = 4096;
  Garbage() {
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
      blocks.push_back(std::malloc(8192));
      for (int k = 0; k < 8192; k += 4096) static_cast<volatile char*>(blocks.back())[k] = 1;
    }
    // The last block came from the top of the heap; it stays.
    keep_ = blocks.back();
    blocks.pop_back();
    for (void* b : blocks) std::free(b);
  }
  ~Garbage() { std::free(keep_); }

 private:
  void* keep_;
};

constexpr long kGarbageKib = 32 * 1024;

void run_loop_until_idle() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

TEST(Heap, ThreadsShareTheLimitedArenas) {
  limit_arenas();
  constexpr int kThreads = 6;
  std::barrier all_allocated(kThreads + 1);
  std::barrier measured(kThreads + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      auto block = std::make_unique<char[]>(1000);
      block[0] = 1;
      all_allocated.arrive_and_wait();
      measured.arrive_and_wait();
    });
  }
  all_allocated.arrive_and_wait();
  const int arenas = arenas_in_use();
  measured.arrive_and_wait();
  for (auto& t : threads) t.join();
  EXPECT_LE(arenas, kArenaLimit);
}

TEST(Heap, FreePagesGoBackOnRequest) {
  Garbage garbage;
  const long before = anonymous_kib();
  release_free_pages();
  const long after = anonymous_kib();
  EXPECT_GT(before - after, kGarbageKib / 2) << "before " << before << " KiB, after " << after << " KiB";
}

TEST(Heap, FreePagesGoBackOnceAfterStartUp) {
  long released[2] = {};
  for (long& r : released) {
    Garbage garbage;
    const long before = anonymous_kib();
    release_once_started();
    run_loop_until_idle();
    r = before - anonymous_kib();
  }
  EXPECT_GT(released[0], kGarbageKib / 2) << "the first call released " << released[0] << " KiB";
  EXPECT_LT(released[1], kGarbageKib / 2) << "a later call released " << released[1] << " KiB";
}

}  // namespace
}  // namespace qov::platform::heap
