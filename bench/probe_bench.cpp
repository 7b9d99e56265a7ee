// The companion's health probe when nothing listens on its nine ports: every
// connection is refused, so one scan should take milliseconds. Then the cost of a
// scan against a process that answers "/health" with 10 MiB of "[", beside one
// with a proper small answer measured in the same run. Run it in a network
// namespace of its own so that no companion on the machine answers:
//   tests/support/own-network.sh build/bench/probe_bench [scans]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "answer_server.h"
#include "helper/health_probe.h"
#include "report.h"

namespace {

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Median milliseconds of `scans` scans against a server on 4488 with this answer.
double scans_against(std::string response, int scans) {
  qov::bench::AnswerServer server(4488, std::move(response));
  if (!server.listening()) return -1;
  std::vector<double> ms;
  for (int i = 0; i < scans; ++i) {
    const auto start = std::chrono::steady_clock::now();
    (void)qov::helper::probe_helper();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return qov::bench::median(ms);
}

void hostile_answer(int scans) {
  using qov::bench::AnswerServer;
  const double small = scans_against(AnswerServer::reply(R"({"app":"qov-helper","version":"1.0.0"})"), scans);
  // Built before the peak is read, so that only the probe's own memory counts.
  std::string hostile_reply = AnswerServer::reply(std::string(10 * 1024 * 1024, '['));
  const long rss_before = peak_rss_kib();
  const double hostile = scans_against(std::move(hostile_reply), scans);
  const long rss_after = peak_rss_kib();
  std::printf("\nscan against a 10 MiB answer of '[', %d scans: median %.1f ms; a small answer: %.3f ms\n", scans,
              hostile, small);
  std::printf("  peak memory grew by %.1f MiB\n", static_cast<double>(rss_after - rss_before) / 1024.0);
  std::printf("  goal < 900 ms and < 32 MiB: %s\n",
              hostile < 900.0 && rss_after - rss_before < 32 * 1024 ? "met" : "missed");
}

}  // namespace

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
  hostile_answer(std::max(1, std::min(scans, 5)));
  qov::bench::print_load("after");
  return 0;
}
