// Round trip of a page call, measured in one process: the shell's
// `invoke("app_log", {msg: "x"})` against a bare fetch POST to a scheme that echoes
// the body, each answered on the main thread, N sequential calls timed in the page.
// The bare page calls its echo twice over: on its own origin, and on another
// scheme with a custom header, as the shell's pages call the page-call scheme.
//
//   xvfb-run -a build/bench/roundtrip_bench [calls] [rounds]   (defaults 500, 21)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>
#include <vector>

#include "bare_site.h"
#include "call_loop.h"
#include "cpu_meter.h"
#include "page_runner.h"
#include "report.h"
#include "session.h"
#include "shell_page.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qov::bench::kCallPage;
using qov::bench::kSameOriginEchoCall;
using qov::bench::kShellCall;
using qov::bench::loop_script;
using qov::bench::StdoutToNull;

constexpr double kGoal = 1.10;
constexpr int kWarmUp = 200;
// Calls each side makes once before the first round, so that the engine's code
// paths, the JIT and the allocators are warm on both before anything is timed.
constexpr int kBulkWarmUp = 3000;

constexpr const char* kCrossCall =
    R"(() => fetch("bench-echo://localhost/echo", {method: "POST", body: JSON.stringify({msg: "x"}),)"
    R"( headers: {"Content-Type": "application/json", "Bench-Call": "1"}}).then((r) => r.json()))";

// One side of the comparison: its page, the call it makes, the first answer it
// must get, and what each round measured.
struct Side {
  const char* name;
  qov::bench::PageRunner* page;
  const char* call;
  json expected;
  pid_t web_process = 0;  // 0 when it could not be told apart
  std::vector<double> wall_us, web_cpu_us, ui_cpu_us;
};

// Runs one round; false (after saying why) when the page's answers were not the
// expected ones. Processor time is counted over the warm-up calls too.
bool run_round(Side& side, int calls) {
  const double web0 = side.web_process ? qov::bench::process_cpu_us(side.web_process) : 0;
  const double ui0 = qov::bench::process_cpu_us(getpid());
  std::expected<json, std::string> result;
  {
    StdoutToNull quiet;
    result = side.page->run(loop_script(side.call, calls, kWarmUp), 600s);
  }
  const double all_calls = kWarmUp + calls;
  side.ui_cpu_us.push_back((qov::bench::process_cpu_us(getpid()) - ui0) / all_calls);
  if (side.web_process) side.web_cpu_us.push_back((qov::bench::process_cpu_us(side.web_process) - web0) / all_calls);
  if (!result || !result->is_object() || (*result)["first"] != side.expected) {
    std::fprintf(stderr, "unexpected page result: %s\n", result ? result->dump().c_str() : result.error().c_str());
    return false;
  }
  side.wall_us.push_back((*result)["ms"].get<double>() * 1e3 / calls);
  return true;
}

// The one web process that appeared between two looks, or 0.
pid_t new_web_process(const std::set<pid_t>& before, const std::set<pid_t>& after) {
  std::vector<pid_t> fresh;
  std::ranges::set_difference(after, before, std::back_inserter(fresh));
  return fresh.size() == 1 ? fresh.front() : 0;
}

void print_side(const Side& side) {
  std::printf("  %-14s µs per call:", side.name);
  for (double v : side.wall_us) std::printf(" %.1f", v);
  std::printf("\n  %-14s median %.1f, p95 of the rounds %.1f", "", qov::bench::median(side.wall_us),
              qov::bench::percentile(side.wall_us, 0.95));
  std::printf("\n  %-14s processor µs per call (medians): this process %.1f, page's web process ", "",
              qov::bench::median(side.ui_cpu_us));
  if (side.web_process) {
    std::printf("%.1f\n", qov::bench::median(side.web_cpu_us));
  } else {
    std::printf("not told apart\n");
  }
}

int measure(int calls, int rounds) {
  // One page after the other, so that each page's web process can be told apart.
  const auto none = qov::bench::web_processes();
  auto shell = qov::bench::open_shell_page("/bench.html", kCallPage);
  qov::bench::PageRunner shell_page(shell.window->web_view());
  if (!shell_page.wait_loaded(30s)) {
    std::fprintf(stderr, "the shell page did not load\n");
    return 1;
  }
  const auto with_shell = qov::bench::web_processes();
  qov::bench::PageRunner bare_page(qov::bench::open_bare_page(kCallPage));
  if (!bare_page.wait_loaded(30s)) {
    std::fprintf(stderr, "the bare page did not load\n");
    return 1;
  }

  const pid_t bare_web = new_web_process(with_shell, qov::bench::web_processes());
  Side sides[] = {
      {"shell app_log", &shell_page, kShellCall, json(nullptr), new_web_process(none, with_shell), {}, {}, {}},
      {"bare echo", &bare_page, kSameOriginEchoCall, json({{"msg", "x"}}), bare_web, {}, {}, {}},
      {"bare cross", &bare_page, kCrossCall, json({{"msg", "x"}}), bare_web, {}, {}, {}},
  };
  constexpr int kSides = std::size(sides);
  for (Side& side : sides) {
    StdoutToNull quiet;
    if (!side.page->run(loop_script(side.call, 1, kBulkWarmUp), 600s)) {
      std::fprintf(stderr, "%s: the bulk warm-up failed\n", side.name);
      return 1;
    }
  }
  qov::bench::print_load("before");
  for (int round = 0; round < rounds; ++round) {
    // Rotating which goes first keeps drift from favouring any.
    for (int turn = 0; turn < kSides; ++turn) {
      if (!run_round(sides[(round + turn) % kSides], calls)) return 1;
    }
  }
  qov::bench::print_load("after");

  std::printf("round trip, %d sequential calls per round, %d rounds (after %d bulk warm-up calls per side, and %d "
              "warm-up calls each round):\n",
              calls, rounds, kBulkWarmUp, kWarmUp);
  for (const Side& side : sides) print_side(side);
  qov::bench::print_verdict("round trip against the same-origin echo, mean per call of each round", "µs",
                            sides[0].wall_us, sides[1].wall_us, kGoal);
  qov::bench::print_verdict("round trip against the cross-origin echo, mean per call of each round", "µs",
                            sides[0].wall_us, sides[2].wall_us, kGoal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "roundtrip_bench needs an X display: xvfb-run -a %s\n", argv[0]);
    return 2;
  }
  qov::bench::IsolatedRun run;
  run.finish(measure(calls, rounds));
}
