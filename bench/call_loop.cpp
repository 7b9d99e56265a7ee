/*
 * Builds the page script that warms up and then times a run of awaited calls, and swaps file
 * descriptor 1 for /dev/null for the life of an object, restoring it on destruction.
 */
#include "call_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace qov::bench {

// The first call always runs, so warm_up 50 makes 50 untimed calls and warm_up 0 still makes one.
std::string loop_script(const char* call, int calls, int warm_up) {
  return std::string("const call = ") + call + ";\n" +
         "const first = await call();\n"
         "for (let i = 1; i < " + std::to_string(warm_up) + "; i++) await call();\n"
         "const t0 = performance.now();\n"
         "for (let i = 0; i < " + std::to_string(calls) + "; i++) await call();\n"
         "return {ms: performance.now() - t0, first: first};";
}

StdoutToNull::StdoutToNull() {
  // Flushing first sends already-buffered output to the real standard output before the swap.
  std::fflush(stdout);
  saved_ = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
}

StdoutToNull::~StdoutToNull() {
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
}

}  // namespace qov::bench
