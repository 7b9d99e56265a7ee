// The companion's health probe when nothing listens on its nine ports: every
// connection is refused, so one scan should take milliseconds. Run it in a network
// namespace of its own so that no companion on the machine answers:
//   tests/support/own-network.sh build/bench/probe_bench [scans]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "helper/health_probe.h"
#include "report.h"

int main(int argc, char** argv) {
  const int scans = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  qov::bench::print_load("before");
  // The first scan loads what libcurl loads once; it is not counted.
  if (qov::helper::probe_helper()) {
    std::printf("a companion answers on the loopback ports; run this in a network namespace of its own\n");
    return 1;
  }
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(scans));
  for (int i = 0; i < scans; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = qov::helper::probe_helper();
    const auto end = std::chrono::steady_clock::now();
    if (answer) {
      std::printf("a companion answered on port %u during the run\n", answer->port);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::vector<double> sorted = ms;
  std::ranges::sort(sorted);
  const double p95 = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
  std::printf("\nprobe of nine closed ports, %d scans: median %.3f ms, p95 %.3f ms, max %.3f ms\n", scans,
              qov::bench::median(ms), p95, sorted.back());
  std::printf("  goal < 20 ms (median): %s\n", qov::bench::median(ms) < 20.0 ? "met" : "missed");
  qov::bench::print_load("after");
  return 0;
}
