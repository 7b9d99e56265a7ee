// Start-up of the shell against a bare WebKitGTK program, measured in one run:
// the time from exec to the first page call, i.e. process start, GTK and web-engine
// start, the first page load and the page's first request on the call scheme.
//
//   xvfb-run -a build/bench/startup_bench [runs]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launch.h"
#include "report.h"
#include "session.h"

namespace {

using namespace std::chrono_literals;
using qov::bench::Program;
using qov::bench::Timeline;
using qov::bench::median;

constexpr double kGoal = 1.10;

struct Results {
  const Program* program;
  std::vector<Timeline> runs;

  double median_of(const std::string& event) const {
    std::vector<double> values;
    for (const auto& run : runs) {
      if (auto it = run.find(event); it != run.end()) values.push_back(it->second);
    }
    return median(values);
  }

  std::vector<double> calls() const {
    std::vector<double> out;
    for (const auto& run : runs) out.push_back(run.at("call"));
    return out;
  }

  // Events in the order they happen in a typical run.
  std::vector<std::string> events() const {
    std::set<std::string> names;
    for (const auto& run : runs) {
      for (const auto& [name, at] : run) names.insert(name);
    }
    std::vector<std::string> ordered(names.begin(), names.end());
    std::ranges::sort(ordered, {}, [this](const std::string& n) { return median_of(n); });
    return ordered;
  }
};

bool measure(Results& results, const std::filesystem::path& probe, bool keep) {
  auto timeline = qov::bench::measure_start(*results.program, probe, 60s);
  if (!timeline) {
    std::fprintf(stderr, "%s\n", timeline.error().c_str());
    return false;
  }
  if (keep) results.runs.push_back(std::move(*timeline));
  // Lets the previous run's clean-up settle before the next start.
  std::this_thread::sleep_for(300ms);
  return true;
}

void print(const Results& r) {
  std::printf("\n%s (%zu runs), ms after exec, medians:\n", r.program->name.c_str(), r.runs.size());
  for (const auto& event : r.events()) std::printf("  %-22s %8.1f\n", event.c_str(), r.median_of(event));
  std::printf("  calls:");
  for (double call : r.calls()) std::printf(" %.1f", call);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "startup_bench needs an X display: xvfb-run -a %s\n", argv[0]);
    return 2;
  }
  qov::bench::become_subreaper();
  const Program shell{"shell", QOV_SHELL_BINARY, "qov-ipc"};
  const Program bare{"bare", QOV_BARE_BINARY, "bench"};
  const std::filesystem::path probe = QOV_PROBE_LIBRARY;

  qov::bench::print_load("before");
  Results shell_results{&shell, {}};
  Results bare_results{&bare, {}};
  // One start of each first, not counted: it fills the file cache for both.
  if (!measure(shell_results, probe, false) || !measure(bare_results, probe, false)) return 1;
  for (int i = 0; i < runs; ++i) {
    // Alternating which goes first keeps drift from favouring either.
    Results& first = i % 2 ? bare_results : shell_results;
    Results& second = i % 2 ? shell_results : bare_results;
    if (!measure(first, probe, true) || !measure(second, probe, true)) return 1;
  }

  qov::bench::print_load("after");
  print(shell_results);
  print(bare_results);
  qov::bench::print_verdict("start-up, exec to first page call", "ms", shell_results.calls(), bare_results.calls(),
                            kGoal);
  return 0;
}
