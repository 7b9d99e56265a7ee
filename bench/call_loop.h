#pragma once
// What the two round-trip benchmarks share: the page script that times a run of
// sequential calls, and a quiet standard output while they run.

#include <string>

namespace qov::bench {

// A page script that makes `warm_up` calls of `call` (a function returning a
// promise), then times `calls` more; it resolves with {ms, first}.
std::string loop_script(const char* call, int calls, int warm_up);

// Standard output goes to /dev/null for the life of the object; the shell still
// writes and flushes every log line.
class StdoutToNull {
 public:
  StdoutToNull();
  ~StdoutToNull();
  StdoutToNull(const StdoutToNull&) = delete;
  StdoutToNull& operator=(const StdoutToNull&) = delete;

 private:
  int saved_;
};

}  // namespace qov::bench
