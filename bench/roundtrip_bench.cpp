// Round trip of a page call, measured in one process: the shell's
// `invoke("app_log", {msg: "x"})` against a bare fetch POST to a scheme that echoes
// the body, each answered on the main thread, N sequential calls timed in the page.
//
//   xvfb-run -a build/bench/roundtrip_bench [calls] [rounds]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "bare_site.h"
#include "page_runner.h"
#include "report.h"
#include "session.h"
#include "shell_page.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr double kGoal = 1.15;
constexpr int kWarmUp = 200;

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><p>bench</p></body></html>)";

constexpr const char* kShellCall = R"(() => window.__QOV_SHELL__.invoke("app_log", {msg: "x"}))";
constexpr const char* kBareCall =
    R"(() => fetch("bench://localhost/echo", {method: "POST", body: JSON.stringify({msg: "x"})}).then((r) => r.json()))";

// Standard output goes to /dev/null for the life of the object; the shell still
// writes and flushes every log line.
class StdoutToNull {
 public:
  StdoutToNull() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~StdoutToNull() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  StdoutToNull(const StdoutToNull&) = delete;
  StdoutToNull& operator=(const StdoutToNull&) = delete;

 private:
  int saved_;
};

std::string loop_script(const char* call, int calls) {
  return std::string("const call = ") + call + ";\n" +
         "const first = await call();\n"
         "for (let i = 1; i < " + std::to_string(kWarmUp) + "; i++) await call();\n"
         "const t0 = performance.now();\n"
         "for (let i = 0; i < " + std::to_string(calls) + "; i++) await call();\n"
         "return {ms: performance.now() - t0, first: first};";
}

// Mean microseconds per round trip, or nothing (after saying why) when the page's
// answers were not the expected ones.
std::optional<double> time_calls(qov::bench::PageRunner& page, const char* call, int calls, const json& expected) {
  std::expected<json, std::string> result;
  {
    StdoutToNull quiet;
    result = page.run(loop_script(call, calls), 600s);
  }
  if (!result || !result->is_object() || (*result)["first"] != expected) {
    std::fprintf(stderr, "unexpected page result: %s\n", result ? result->dump().c_str() : result.error().c_str());
    return std::nullopt;
  }
  return (*result)["ms"].get<double>() * 1e3 / calls;
}

WebKitWebView* open_bare_page() {
  WebKitWebContext* context = webkit_web_context_new();
  qov::bench::register_bare_site(context, kPage);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);  // the view holds its own reference
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), qov::bench::kBarePageUrl);
  gtk_widget_show_all(window);
  return WEBKIT_WEB_VIEW(view);
}

int measure(int calls, int rounds) {
  auto shell = qov::bench::open_shell_page("/bench.html", kPage);
  qov::bench::PageRunner shell_page(shell.window->web_view());
  WebKitWebView* bare_view = open_bare_page();
  qov::bench::PageRunner bare_page(bare_view);
  if (!shell_page.wait_loaded(30s) || !bare_page.wait_loaded(30s)) {
    std::fprintf(stderr, "a page did not load\n");
    return 1;
  }

  qov::bench::print_load("before");
  std::vector<double> shell_us, bare_us;
  for (int round = 0; round < rounds; ++round) {
    // Alternating which goes first keeps drift from favouring either.
    for (int turn = 0; turn < 2; ++turn) {
      const bool shell_turn = (round + turn) % 2 == 0;
      const auto us = shell_turn ? time_calls(shell_page, kShellCall, calls, json(nullptr))
                                 : time_calls(bare_page, kBareCall, calls, json({{"msg", "x"}}));
      if (!us) return 1;
      (shell_turn ? shell_us : bare_us).push_back(*us);
    }
  }

  qov::bench::print_load("after");
  std::printf("round trip, %d sequential calls per round, %d rounds (after %d warm-up calls each):\n", calls, rounds,
              kWarmUp);
  std::printf("  shell app_log, µs per call:");
  for (double v : shell_us) std::printf(" %.1f", v);
  std::printf("\n  bare echo,    µs per call:");
  for (double v : bare_us) std::printf(" %.1f", v);
  std::printf("\n");
  qov::bench::print_verdict("round trip, mean per call of each round", "µs", shell_us, bare_us, kGoal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "roundtrip_bench needs an X display: xvfb-run -a %s\n", argv[0]);
    return 2;
  }
  qov::bench::become_subreaper();
  // A home and session bus of the run's own, set before GLib reads them.
  std::optional<qov::bench::ScratchDir> scratch(std::in_place);
  std::optional<qov::bench::SessionBus> bus(std::in_place);
  setenv("HOME", scratch->path().c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) unsetenv(name);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);

  const int code = measure(calls, rounds);
  bus.reset();
  scratch.reset();
  std::fflush(stdout);
  // Worker threads and the web engine's helpers may still run; skip static clean-up
  // as the program itself does.
  _exit(code);
}
