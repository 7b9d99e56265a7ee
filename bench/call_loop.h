#pragma once
// What the two round-trip benchmarks share: the page they call from, the calls
// themselves, the page script that times a run of them, and a quiet standard output
// while they run.

#include <string>

namespace qov::bench {

// The page every side of a round trip calls from.
inline constexpr const char* kCallPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><p>bench</p></body></html>)";

// One `app_log` call through the shell's page bridge.
inline constexpr const char* kShellCall = R"(() => window.__QOV_SHELL__.invoke("app_log", {msg: "x"}))";
// The same body posted to the bare page's own echo, the same origin as the page.
inline constexpr const char* kSameOriginEchoCall =
    R"(() => fetch("bench://localhost/echo", {method: "POST", body: JSON.stringify({msg: "x"})}).then((r) => r.json()))";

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
