// helper_http from a page against a direct fetch from the same page to the same
// stand-in companion, in one run: the round trip of a small body, and the
// throughput of a 100 MB body each way. Downloads are also measured against the
// ceiling of the engine's custom schemes: a bare web view whose own scheme
// answers the same bytes from memory.
//
//   tests/support/own-network.sh xvfb-run -a build/bench/forward_bench [calls] [rounds] [bulk rounds] [up]
//
// With "up" last, only the uploads are measured (old and new builds can then be
// alternated quickly).
//
// The stand-in must listen on one of the companion's ports (4488-4496); run the
// benchmark in a network namespace of its own so that it meets no other program.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fstream>
#include <sstream>

#include "bare_site.h"
#include "cpu_meter.h"
#include "page_runner.h"
#include "report.h"
#include "session.h"
#include "shell_page.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Warm-up calls are made only in the first small round.
constexpr int kWarmUp = 50;
// The timed calls are split into calls / kBatch batches, at least one: 300 calls give 15 batches
// of 20, each reported as its mean per call.
constexpr int kBatch = 20;  // small calls timed together
// A decimal 100 MB, so throughput divides by 1e6 to give MB/s.
constexpr long kBulkBytes = 100'000'000;
constexpr double kRoundTripGoalMs = 1.0;
// The helper_http upload median over the direct median must reach this ratio.
constexpr double kThroughputGoal = 0.95;

// viaShell passes the target URL and method to helper_http as headers. Its answer starts with a
// big-endian 32-bit length of a head, which frameBody skips: a head of 10 bytes puts the body at
// offset 14.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><script>
  const base = () => window.standin;
  const frameBody = (buf) => new Uint8Array(buf, 4 + new DataView(buf).getUint32(0));
  window.viaShell = (path, method, body) =>
    window.__QOV_SHELL__.invoke("helper_http", body ?? null,
      {headers: {"x-qovh-url": base() + path, "x-qovh-method": method}}).then(frameBody);
  window.direct = (path, method, body) =>
    fetch(base() + path, {method, body: body ?? undefined}).then((r) => r.arrayBuffer()).then((b) => new Uint8Array(b));
  window.text = (bytes) => new TextDecoder().decode(bytes);
  window.marks = () => fetch(base() + "/marks").then((r) => r.json());
</script></body></html>)";

// `query`, when given, is appended to the blob URL; for example "&nolength=1".
constexpr const char* kBarePage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bare</title></head>
<body><script>
  window.blob = (n, query) => fetch("bench://localhost/blob?n=" + n + (query ?? ""))
    .then((r) => r.arrayBuffer()).then((b) => new Uint8Array(b));
</script></body></html>)";

// The stand-in companion on the first free port of 4488-4496, with CORS answers so
// that the page may also fetch it directly.
class Standin {
 public:
  // Ports are tried in order until one starts; if none does, port_ stays 0, which measure treats
  // as failure.
  Standin() {
    for (int port = 4488; port <= 4496 && pid_ < 0; ++port) start(port);
  }
  ~Standin() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  void start(int port) {
    int out[2];
    if (pipe(out) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      setenv("STANDIN_CORS", "1", 1);
      const std::string p = std::to_string(port);
      execlp("node", "node", QOV_STANDIN_SCRIPT, p.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd fd{out[0], POLLIN, 0};
    char c = 0;
    while (line.find('\n') == std::string::npos && poll(&fd, 1, 10000) > 0 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    // Only the exact line "listening <port>" counts as started; any other outcome kills the child
    // so the next port can be tried.
    if (line == "listening " + std::to_string(port) + "\n") {
      pid_ = pid;
      port_ = port;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

// One way of making the calls; every round appends to the same vectors, so medians cover all
// counted rounds.
struct Side {
  const char* name;
  const char* fn;                       // the page function that makes the call
  std::vector<double> call_ms;          // page clock: mean of each timed batch of small calls
  std::vector<double> round_median_ms;  // per round
  std::vector<double> gap_us;           // the stand-in's clock: between arrivals of sequential calls
  std::vector<double> up_mbps;
  std::vector<double> up_ui_cpu_ms;                        // this (UI) process's processor time per upload
  std::map<std::string, std::vector<double>> up_thread_ms;  // the same per thread name
};

// One way of getting the 100 MB body down into a page.
struct Download {
  const char* name;
  // Either the shell's page or the bare page; both are owned by measure.
  qov::bench::PageRunner* page;
  std::string expression;  // page script that resolves with the body as a Uint8Array
  std::vector<double> mbps;
  std::vector<double> ui_cpu_ms;  // this (UI) process's processor time per download
  std::vector<double> held;       // this process's peak memory above the start, in body copies
};

// Every script gets 900 s. A failed run, a non-object result or one with an "error" key is printed
// to stderr and reported as nullopt.
std::optional<json> run(qov::bench::PageRunner& page, const std::string& script) {
  auto result = page.run(script, 900s);
  if (!result || !result->is_object() || result->contains("error")) {
    std::fprintf(stderr, "page script failed: %s\n", result ? result->dump().c_str() : result.error().c_str());
    return std::nullopt;
  }
  return *result;
}

// The first answer must report 64 bytes, or the round fails before anything is timed.
bool small_round(qov::bench::PageRunner& page, Side& side, int calls, bool warm_up) {
  const std::string script = std::string("const call = () => window.") + side.fn +
                             "(\"/sink?nohash&mark=1\", \"POST\", new Uint8Array(64));\n"
                             "const first = JSON.parse(window.text(await call()));\n"
                             "if (first.length !== 64) return {error: 'wrong answer', first};\n"
                             "for (let i = 0; i < " + std::to_string(warm_up ? kWarmUp : 0) + "; i++) await call();\n"
                             "await window.marks();\n"
                             // The page's clock ticks in whole milliseconds: time batches.
                             "const ms = [];\n"
                             "for (let b = 0; b < " + std::to_string(std::max(1, calls / kBatch)) + "; b++) {\n"
                             "  const t0 = performance.now();\n"
                             "  for (let i = 0; i < " + std::to_string(kBatch) + "; i++) await call();\n"
                             "  ms.push((performance.now() - t0) / " + std::to_string(kBatch) + ");\n"
                             "}\n"
                             "return {ms, gaps: await window.marks()};";
  auto result = run(page, script);
  if (!result) return false;
  std::vector<double> ms = (*result)["ms"].get<std::vector<double>>();
  side.call_ms.insert(side.call_ms.end(), ms.begin(), ms.end());
  side.round_median_ms.push_back(qov::bench::median(ms));
  const auto gaps = (*result)["gaps"].get<std::vector<double>>();
  side.gap_us.insert(side.gap_us.end(), gaps.begin(), gaps.end());
  return true;
}

// Parses the number after `field` from the matching line, stol skipping the spaces: "VmRSS:
// 123456 kB" gives 123456. A missing field gives 0.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

// The body must have 100,000,000 bytes, and the last must be 99,999,999 % 251 = 93, the same
// pattern for all six downloads.
bool download_round(Download& d, bool counted) {
  const std::string n = std::to_string(kBulkBytes);
  const std::string script = "const t0 = performance.now();\n"
                             "const down = await " + d.expression + ";\n"
                             "const ms = performance.now() - t0;\n"
                             "if (down.length !== " + n + " || down[" + n + " - 1] !== (" + n + " - 1) % 251) "
                             "return {error: 'bad download', length: down.length};\n"
                             "return {ms};";
  {
    // The peak from here on: "5" resets the high-water mark of resident memory.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  // The baseline is taken after the high-water mark is reset, so VmHWM minus it is the peak this
  // download added.
  const long rss0 = status_kib("VmRSS:");
  const double cpu0 = qov::bench::process_cpu_us(getpid());
  auto result = run(*d.page, script);
  if (!result) return false;
  // Warm-up rounds run the full download but record nothing.
  if (!counted) return true;
  const double mb = static_cast<double>(kBulkBytes) / 1e6;
  // 100 MB over the page's milliseconds: 400 ms gives 250 MB/s.
  d.mbps.push_back(mb / ((*result)["ms"].get<double>() / 1e3));
  d.ui_cpu_ms.push_back((qov::bench::process_cpu_us(getpid()) - cpu0) / 1e3);
  // KiB above the start over the body size: a 195,313 KiB peak gives about 2.00 copies.
  d.held.push_back(static_cast<double>(status_kib("VmHWM:") - rss0) * 1024.0 / static_cast<double>(kBulkBytes));
  return true;
}

bool upload_round(qov::bench::PageRunner& page, Side& side, bool counted) {
  const std::string n = std::to_string(kBulkBytes);
  // The upload buffer is made once per page and reused; only every 4096th byte is set.
  const std::string script =
      "if (!window.bulk) { window.bulk = new Uint8Array(" + n + "); for (let i = 0; i < window.bulk.length; i += 4096) window.bulk[i] = i & 255; }\n"
      "const t0 = performance.now();\n"
      "const up = JSON.parse(window.text(await window." + side.fn + "(\"/sink?nohash\", \"POST\", window.bulk)));\n"
      "const upMs = performance.now() - t0;\n"
      "if (up.length !== " + n + ") return {error: 'bad upload', up};\n"
      "return {upMs};";
  // A snapshot per thread name before the upload. Names that appear only afterwards count from
  // zero, and names that are gone afterwards add nothing to the total.
  const auto threads0 = qov::bench::thread_cpu_us(getpid());
  auto result = run(page, script);
  if (!result) return false;
  if (!counted) return true;
  side.up_mbps.push_back(static_cast<double>(kBulkBytes) / 1e6 / ((*result)["upMs"].get<double>() / 1e3));
  double total_us = 0;
  for (const auto& [name, us] : qov::bench::thread_cpu_us(getpid())) {
    const auto before = threads0.find(name);
    const double spent = us - (before == threads0.end() ? 0.0 : before->second);
    total_us += spent;
    side.up_thread_ms[name].push_back(spent / 1e3);
  }
  side.up_ui_cpu_ms.push_back(total_us / 1e3);
  return true;
}

// The value at index floor(p × (size − 1)) of a sorted copy: 20 values at p = 0.95 give index 18.
// An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// sides[0] must be helper_http and sides[1] direct fetch. Only threads with a median of at least 1
// ms are listed. It returns 0 so it can serve as measure's exit code.
int print_uploads(const Side (&sides)[2], int bulk_rounds) {
  std::printf("\n%ld-byte body up, %d rounds after one warm-up round:\n", kBulkBytes, bulk_rounds);
  for (const Side& s : sides) {
    std::printf("  %-13s MB/s:", s.name);
    for (double v : s.up_mbps) std::printf(" %.0f", v);
    std::printf("  | median %.0f; UI process %.0f ms processor time, by thread (median ms):",
                qov::bench::median(s.up_mbps), qov::bench::median(s.up_ui_cpu_ms));
    for (const auto& [name, ms] : s.up_thread_ms) {
      if (qov::bench::median(ms) >= 1.0) std::printf(" %s: %.0f", name.c_str(), qov::bench::median(ms));
    }
    std::printf("\n");
  }
  // The ratio of the medians decides the goal; the median of the paired ratios is printed beside
  // it.
  const double up_ratio = qov::bench::median(sides[0].up_mbps) / qov::bench::median(sides[1].up_mbps);
  std::printf("  upload: helper_http / direct %.3f (paired %.3f), goal >= %.2f: %s\n", up_ratio,
              qov::bench::median_pair_ratio(sides[0].up_mbps, sides[1].up_mbps), kThroughputGoal,
              up_ratio >= kThroughputGoal ? "met" : "missed");
  std::printf("  UI processor time per upload: helper_http / direct %.3f (paired %.3f)\n",
              qov::bench::median(sides[0].up_ui_cpu_ms) / qov::bench::median(sides[1].up_ui_cpu_ms),
              qov::bench::median_pair_ratio(sides[0].up_ui_cpu_ms, sides[1].up_ui_cpu_ms));
  return 0;
}

void ratio_line(const char* what, const Download& a, const Download& b) {
  std::printf("  %-40s %.3f (median of paired ratios %.3f)\n", what,
              qov::bench::median(a.mbps) / qov::bench::median(b.mbps), qov::bench::median_pair_ratio(a.mbps, b.mbps));
}

int measure(int calls, int rounds, int bulk_rounds, bool uploads_only) {
  Standin standin;
  if (!standin.port()) {
    std::fprintf(stderr, "no stand-in could listen on 4488-4496 (run in a network namespace of its own)\n");
    return 1;
  }
  auto shell = qov::bench::open_shell_page("/bench.html", kPage);
  qov::bench::PageRunner page(shell.window->web_view());
  if (!page.wait_loaded(30s)) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  qov::bench::PageRunner bare(qov::bench::open_bare_page(kBarePage));
  if (!bare.wait_loaded(30s)) {
    std::fprintf(stderr, "the bare page did not load\n");
    return 1;
  }
  // Both page functions build their URLs from this base, so it must be set before any round.
  if (!run(page, "window.standin = 'http://127.0.0.1:" + std::to_string(standin.port()) + "'; return {};")) return 1;

  // The order is relied on: index 0 is helper_http and index 1 is direct fetch in every ratio
  // below.
  Side sides[] = {{"helper_http", "viaShell", {}, {}, {}, {}, {}, {}}, {"direct fetch", "direct", {}, {}, {}, {}, {}, {}}};
  const std::string n = std::to_string(kBulkBytes);
  // ratio_line below picks downloads by index, so this order must not change.
  Download downloads[] = {
      {"helper_http, companion sends a length", &page, "window.viaShell('/bytes?n=" + n + "', 'GET')", {}, {}, {}},
      {"helper_http, companion sends chunks", &page, "window.viaShell('/bytes?n=" + n + "&chunked=1', 'GET')", {}, {}, {}},
      {"direct fetch, length", &page, "window.direct('/bytes?n=" + n + "', 'GET')", {}, {}, {}},
      {"direct fetch, chunks", &page, "window.direct('/bytes?n=" + n + "&chunked=1', 'GET')", {}, {}, {}},
      {"bare scheme from memory, length", &bare, "window.blob(" + n + ")", {}, {}, {}},
      {"bare scheme from memory, no length", &bare, "window.blob(" + n + ", '&nolength=1')", {}, {}, {}},
  };
  constexpr std::size_t kDownloads = std::size(downloads);

  qov::bench::print_load("before");
  for (int round = 0; round < rounds && !uploads_only; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      // The starting side alternates each round: helper_http first in round 0, direct fetch first
      // in round 1.
      if (!small_round(page, sides[(round + turn) % 2], calls, round == 0)) return 1;
    }
  }
  // Round 0 warms every path up (the 100 MB buffers, the engine's caches) and is not counted.
  for (int round = 0; round <= bulk_rounds; ++round) {
    for (std::size_t turn = 0; turn < kDownloads && !uploads_only; ++turn) {
      // Each round starts one download later: round 2 starts with index 2, the direct fetch with a
      // length.
      if (!download_round(downloads[(static_cast<std::size_t>(round) + turn) % kDownloads], round > 0)) return 1;
    }
    for (int turn = 0; turn < 2; ++turn) {
      // Uploads run in every mode, after the downloads of the same round.
      if (!upload_round(page, sides[(round + turn) % 2], round > 0)) return 1;
    }
  }
  qov::bench::print_load("after");

  if (uploads_only) return print_uploads(sides, bulk_rounds);
  std::printf("stand-in on 127.0.0.1:%d; small body: 64 bytes POST /sink?nohash, %d calls x %d rounds (after %d warm-up)\n",
              standin.port(), calls, rounds, kWarmUp);
  for (const Side& s : sides) {
    std::printf("  %-13s per call, stand-in clock µs: p50 %.0f, p95 %.0f (%zu calls); page clock ms (batches of %d): "
                "median %.3f; round medians:",
                s.name, percentile(s.gap_us, 0.5), percentile(s.gap_us, 0.95), s.gap_us.size(), kBatch,
                qov::bench::median(s.call_ms));
    for (double v : s.round_median_ms) std::printf(" %.3f", v);
    std::printf("\n");
  }
  // The difference of the two p50s, not the p50 of per-call differences.
  const double added_us = percentile(sides[0].gap_us, 0.5) - percentile(sides[1].gap_us, 0.5);
  std::printf("  forwarding adds %.0f µs per call at p50, %.0f µs at p95 (stand-in clock), goal <= %.0f µs: %s\n",
              added_us, percentile(sides[0].gap_us, 0.95) - percentile(sides[1].gap_us, 0.95),
              kRoundTripGoalMs * 1000, added_us <= kRoundTripGoalMs * 1000 ? "met" : "missed");

  std::printf("\n%ld-byte body down, %d rounds after one warm-up round (order rotated per round):\n", kBulkBytes,
              bulk_rounds);
  for (const Download& d : downloads) {
    std::printf("  %-40s MB/s:", d.name);
    for (double v : d.mbps) std::printf(" %.0f", v);
    std::printf("  | median %.0f; UI process %.0f ms processor time, peak above start %.2f body copies\n",
                qov::bench::median(d.mbps), qov::bench::median(d.ui_cpu_ms), qov::bench::median(d.held));
  }
  std::printf(" ratios of medians:\n");
  ratio_line("helper_http (length) / bare ceiling", downloads[0], downloads[4]);
  ratio_line("helper_http (chunks) / bare ceiling, no length", downloads[1], downloads[5]);
  ratio_line("helper_http (length) / direct fetch", downloads[0], downloads[2]);
  ratio_line("helper_http (chunks) / direct fetch (chunks)", downloads[1], downloads[3]);
  ratio_line("bare ceiling / direct fetch", downloads[4], downloads[2]);

  return print_uploads(sides, bulk_rounds);
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults 300, 7 and 5. A non-numeric argument gives 0 through atoi and is raised to 1.
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const int bulk_rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  // The web views need an X display; without one the run stops with exit code 2.
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "forward_bench needs an X display: xvfb-run -a %s\n", argv[0]);
    return 2;
  }
  qov::bench::IsolatedRun run;
  const bool uploads_only = argc > 4 && std::string(argv[4]) == "up";
  // measure's result, 0 or 1, goes to run.finish.
  run.finish(measure(calls, rounds, bulk_rounds, uploads_only));
}
