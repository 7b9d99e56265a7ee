// helper_http from a page against a direct fetch from the same page to the same
// stand-in companion, in one run: the round trip of a small body, and the
// throughput of a 100 MB body each way.
//
//   tests/support/own-network.sh xvfb-run -a build/bench/forward_bench [calls] [rounds] [bulk rounds]
//
// The stand-in must listen on one of the companion's ports (4488-4496); run the
// benchmark in a network namespace of its own so that it meets no other program.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cpu_meter.h"
#include "page_runner.h"
#include "report.h"
#include "session.h"
#include "shell_page.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kWarmUp = 50;
constexpr int kBatch = 20;  // small calls timed together
constexpr long kBulkBytes = 100'000'000;
constexpr double kRoundTripGoalMs = 1.0;
constexpr double kThroughputGoal = 0.8;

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
</script></body></html>)";

// The stand-in companion on the first free port of 4488-4496, with CORS answers so
// that the page may also fetch it directly.
class Standin {
 public:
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

struct Side {
  const char* name;
  const char* fn;  // the page function that makes the call
  std::vector<double> call_ms;          // mean of each timed batch of small calls
  std::vector<double> round_median_ms;  // per round
  std::vector<double> down_mbps, up_mbps;
};

std::optional<json> run(qov::bench::PageRunner& page, const std::string& script) {
  auto result = page.run(script, 900s);
  if (!result || !result->is_object() || result->contains("error")) {
    std::fprintf(stderr, "page script failed: %s\n", result ? result->dump().c_str() : result.error().c_str());
    return std::nullopt;
  }
  return *result;
}

bool small_round(qov::bench::PageRunner& page, Side& side, int calls, bool warm_up) {
  const std::string script = std::string("const call = () => window.") + side.fn +
                             "(\"/sink?nohash\", \"POST\", new Uint8Array(64));\n"
                             "const first = JSON.parse(window.text(await call()));\n"
                             "if (first.length !== 64) return {error: 'wrong answer', first};\n"
                             "for (let i = 0; i < " + std::to_string(warm_up ? kWarmUp : 0) + "; i++) await call();\n"
                             // The page's clock ticks in whole milliseconds: time batches.
                             "const ms = [];\n"
                             "for (let b = 0; b < " + std::to_string(std::max(1, calls / kBatch)) + "; b++) {\n"
                             "  const t0 = performance.now();\n"
                             "  for (let i = 0; i < " + std::to_string(kBatch) + "; i++) await call();\n"
                             "  ms.push((performance.now() - t0) / " + std::to_string(kBatch) + ");\n"
                             "}\n"
                             "return {ms};";
  auto result = run(page, script);
  if (!result) return false;
  std::vector<double> ms = (*result)["ms"].get<std::vector<double>>();
  side.call_ms.insert(side.call_ms.end(), ms.begin(), ms.end());
  side.round_median_ms.push_back(qov::bench::median(ms));
  return true;
}

bool bulk_round(qov::bench::PageRunner& page, Side& side) {
  const std::string n = std::to_string(kBulkBytes);
  const std::string script =
      "if (!window.bulk) { window.bulk = new Uint8Array(" + n + "); for (let i = 0; i < window.bulk.length; i += 4096) window.bulk[i] = i & 255; }\n"
      "let t0 = performance.now();\n"
      "const down = await window." + side.fn + "(\"/bytes?n=" + n + "\", \"GET\");\n"
      "const downMs = performance.now() - t0;\n"
      "if (down.length !== " + n + " || down[" + n + " - 1] !== (" + n + " - 1) % 251) return {error: 'bad download'};\n"
      "t0 = performance.now();\n"
      "const up = JSON.parse(window.text(await window." + side.fn + "(\"/sink?nohash\", \"POST\", window.bulk)));\n"
      "const upMs = performance.now() - t0;\n"
      "if (up.length !== " + n + ") return {error: 'bad upload', up};\n"
      "return {downMs, upMs};";
  auto result = run(page, script);
  if (!result) return false;
  const double mb = static_cast<double>(kBulkBytes) / 1e6;
  side.down_mbps.push_back(mb / ((*result)["downMs"].get<double>() / 1e3));
  side.up_mbps.push_back(mb / ((*result)["upMs"].get<double>() / 1e3));
  return true;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

int measure(int calls, int rounds, int bulk_rounds) {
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
  if (!run(page, "window.standin = 'http://127.0.0.1:" + std::to_string(standin.port()) + "'; return {};")) return 1;

  Side sides[] = {{"helper_http", "viaShell", {}, {}, {}, {}}, {"direct fetch", "direct", {}, {}, {}, {}}};
  qov::bench::print_load("before");
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      if (!small_round(page, sides[(round + turn) % 2], calls, round == 0)) return 1;
    }
  }
  for (int round = 0; round < bulk_rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      if (!bulk_round(page, sides[(round + turn) % 2])) return 1;
    }
  }
  qov::bench::print_load("after");

  std::printf("stand-in on 127.0.0.1:%d; small body: 64 bytes POST /sink?nohash, %d calls x %d rounds (after %d warm-up)\n",
              standin.port(), calls, rounds, kWarmUp);
  for (const Side& s : sides) {
    std::printf("  %-13s round trip ms (batches of %d): median %.3f, p10 %.3f, p90 %.3f; round medians:", s.name, kBatch,
                qov::bench::median(s.call_ms), percentile(s.call_ms, 0.1), percentile(s.call_ms, 0.9));
    for (double v : s.round_median_ms) std::printf(" %.3f", v);
    std::printf("\n");
  }
  const double added = qov::bench::median(sides[0].call_ms) - qov::bench::median(sides[1].call_ms);
  std::vector<double> paired;
  for (int i = 0; i < rounds; ++i) paired.push_back(sides[0].round_median_ms[i] - sides[1].round_median_ms[i]);
  std::printf("  forwarding adds %.3f ms per call (median of paired rounds %.3f), goal <= %.1f ms: %s\n", added,
              qov::bench::median(paired), kRoundTripGoalMs, added <= kRoundTripGoalMs ? "met" : "missed");

  std::printf("\n%ld-byte body, %d rounds each way:\n", kBulkBytes, bulk_rounds);
  for (const Side& s : sides) {
    std::printf("  %-13s MB/s down:", s.name);
    for (double v : s.down_mbps) std::printf(" %.0f", v);
    std::printf("   up:");
    for (double v : s.up_mbps) std::printf(" %.0f", v);
    std::printf("\n");
  }
  for (auto [what, shell_v, direct_v] :
       {std::tuple{"download", &sides[0].down_mbps, &sides[1].down_mbps},
        std::tuple{"upload", &sides[0].up_mbps, &sides[1].up_mbps}}) {
    const double ratio = qov::bench::median(*shell_v) / qov::bench::median(*direct_v);
    std::printf("  %s: helper_http %.0f MB/s, direct %.0f MB/s (medians), ratio %.2f, paired %.2f, goal >= %.1f: %s\n",
                what, qov::bench::median(*shell_v), qov::bench::median(*direct_v), ratio,
                qov::bench::median_pair_ratio(*shell_v, *direct_v), kThroughputGoal,
                ratio >= kThroughputGoal ? "met" : "missed");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const int bulk_rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "forward_bench needs an X display: xvfb-run -a %s\n", argv[0]);
    return 2;
  }
  qov::bench::IsolatedRun run;
  run.finish(measure(calls, rounds, bulk_rounds));
}
