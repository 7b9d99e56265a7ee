// Where a page call of the shell costs more than a bare fetch: a ladder of pages,
// each on a web context (and so a web process) of its own, from the bare echo step
// by step to the shell's own page, timed in one run by turns. For each page it
// prints the time per call and, against the shell's page, the median of the paired
// differences per round: time, the web process's processor time (all threads, and
// its main thread alone) and this (UI) process's main thread. Wake-ups per call
// (voluntary context switches) show whether a step adds a hop.
//
//   xvfb-run -a build/bench/roundtrip_ladder [calls] [rounds] [rungs]   (500, 21, "1,2,3,4,5,6")
//
// Environment: QOV_LADDER_BULK=N warm-up calls per page (2000); QOV_LADDER_ONLY=shell
// or =others runs the rounds of those pages only (for strace -f -c);
// QOV_LADDER_CALLGRIND=1 under `valgrind --tool=callgrind --trace-children=yes`
// zeroes each web process's counts before the rounds and dumps them after, so
// that the dump holds the rounds' instructions alone (see README.md).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "app/window.h"
#include "bare_site.h"
#include "call_loop.h"
#include "config.h"
#include "core/gobject_ptr.h"
#include "cpu_meter.h"
#include "ipc/asset_handler.h"
#include "ipc/ipc_handler.h"
#include "lib/app_script.h"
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
using qov::platform::BytesPtr;
using qov::platform::GObjectPtr;

constexpr int kWarmUp = 200;
constexpr const char* kEchoScheme = "ladder-echo";

constexpr const char* kCross =
    R"(() => fetch("ladder-echo://localhost/echo", {method: "POST", body: JSON.stringify({msg: "x"}),)"
    R"( headers: {"Content-Type": "application/json", "Bench-Call": "1"}}).then((r) => r.json()))";

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

// How the echo of one rung answers.
struct EchoOptions {
  bool as_shell = false;  // reads the header list, answers "null" with the caller's origin allowed
  int delay_us = 0;       // then spins this long on the main thread before answering
};

void spin(int us) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  while (std::chrono::steady_clock::now() < until) {
  }
}

void echo(WebKitURISchemeRequest* request, gpointer data) {
  const auto& options = *static_cast<const EchoOptions*>(data);
  std::string origin = "*";
  if (options.as_shell) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (const char* o = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr) origin = o;
  }
  auto* body = new std::string;
  if (auto in = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request))) {
    char chunk[4096];
    for (gssize n; (n = g_input_stream_read(in.get(), chunk, sizeof chunk, nullptr, nullptr)) > 0;) {
      body->append(chunk, static_cast<std::size_t>(n));
    }
  }
  if (options.as_shell) *body = "null";
  if (options.delay_us) spin(options.delay_us);
  BytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(headers, "Content-Type", "application/json");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One rung of the ladder.
struct Rung {
  const char* name;
  bool shell_handlers;  // the shell's asset and page-call handlers, the page on the asset origin
  bool bridge;          // the shell's page scripts; calls through invoke
  bool shell_window;    // a window built by the shell's window factory
  bool data_dirs;       // a website data manager with folders of its own, as the shell's
  EchoOptions echo;
  const char* call;
};

const Rung kLadder[] = {
    {"bare same-origin", false, false, false, false, {}, kSameOriginEchoCall},
    {"bare cross", false, false, false, false, {}, kCross},
    {"+bridge", false, true, false, false, {}, kShellCall},
    {"+shell's answer", false, true, false, false, {true, 0}, kShellCall},
    {"shell handlers", true, true, false, false, {}, kShellCall},
    {"+shell window", true, true, true, false, {}, kShellCall},
    {"+data folders", true, true, true, true, {}, kShellCall},
    {"+UI 30 µs", false, true, false, false, {true, 30}, kShellCall},
    {"+UI 60 µs", false, true, false, false, {true, 60}, kShellCall},
    {"+UI 120 µs", false, true, false, false, {true, 120}, kShellCall},
};

// The bridge script of the shell with this run's key, calling `base` instead of
// the page-call scheme.
std::string bridge_script(const qov::platform::App& app, const std::string& base) {
  std::string core;
  for (const auto& script : app.context().page_scripts) {
    if (script.name == "core") core = std::string(script.source);
  }
  auto swap = [&](std::string_view from, const std::string& to) {
    if (auto at = core.find(from); at != std::string::npos) core.replace(at, from.size(), to);
  };
  swap("__QOV_INVOKE_KEY__", app.invoke_key());
  swap("qov-ipc://localhost/", base);
  return core;
}

// Every page script of the shell's window, as the builder gives them.
std::vector<std::string> shell_scripts(const qov::platform::App& app) {
  std::vector<std::string> scripts;
  for (const auto& script : app.context().page_scripts) {
    scripts.push_back(script.name == "core" ? bridge_script(app, "qov-ipc://localhost/") : std::string(script.source));
  }
  scripts.push_back(qov::shell::main_window_script(qov::shell::kPlatformWord, qov::config::kVersion));
  return scripts;
}

// What the rungs keep for the rest of the run.
std::vector<std::shared_ptr<qov::platform::WebviewWindow>> g_windows;
std::vector<std::unique_ptr<EchoOptions>> g_echo_options;
const std::string g_main_label = "main";

WebKitWebView* open_rung(const Rung& rung, const std::shared_ptr<qov::platform::App>& app, std::size_t index) {
  GObjectPtr<WebKitWebContext> context;
  if (rung.data_dirs) {
    const std::string base = std::string(g_get_user_data_dir()) + "/ladder-" + std::to_string(index);
    const std::string cache = base + "/cache";
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  } else {
    context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  }
  std::string url;
  std::vector<std::string> scripts;
  if (rung.shell_handlers) {
    qov::platform::AssetHandler::register_on(context.get(), app->context().assets);
    qov::platform::IpcHandler::register_on(context.get(), app);
    url = "qov-app://localhost/bench.html";
    scripts = shell_scripts(*app);
  } else {
    qov::bench::register_bare_site(context.get(), kCallPage);
    g_echo_options.push_back(std::make_unique<EchoOptions>(rung.echo));
    webkit_web_context_register_uri_scheme(context.get(), kEchoScheme, echo, g_echo_options.back().get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kEchoScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kEchoScheme);
    url = qov::bench::kBarePageUrl;
    if (rung.bridge) scripts.push_back(bridge_script(*app, std::string(kEchoScheme) + "://localhost/"));
  }
  if (rung.shell_window) {
    qov::platform::WindowFactory factory(context.get(), {}, std::nullopt, {});
    qov::platform::WindowOptions options;
    options.label = g_main_label;
    options.url = url;
    options.title = "QOV Connect";
    options.width = 1280;
    options.height = 820;
    options.on_navigation = [](const qov::url::Url&, bool) { return true; };
    options.initialization_scripts = scripts;
    auto window = factory.create(std::move(options));
    if (!window) return nullptr;
    g_windows.push_back(*window);
    return (*window)->web_view();
  }
  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const auto& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), script);
    webkit_user_script_unref(script);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), rung.name);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                            manager.get(), nullptr));
  // The shell's handler names the calling web view by this label.
  g_object_set_data(G_OBJECT(view), "qov-label", const_cast<std::string*>(&g_main_label));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
  return view;
}

// One thread's processor time and how often it went to sleep.
struct ThreadUse {
  double run_us = 0;
  double sleeps = 0;
};

// By thread id; each thread's name beside it.
std::map<pid_t, std::pair<std::string, ThreadUse>> threads_of(pid_t pid) {
  namespace fs = std::filesystem;
  std::map<pid_t, std::pair<std::string, ThreadUse>> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name;
    std::getline(std::ifstream(it->path() / "comm"), name);
    ThreadUse use;
    std::ifstream(it->path() / "schedstat") >> use.run_us;
    use.run_us /= 1e3;
    std::ifstream status(it->path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) use.sleeps = std::stod(line.substr(24));
    }
    out[static_cast<pid_t>(std::stol(it->path().filename().string()))] = {name, use};
  }
  return out;
}

// What the process's main thread (its id is the process's) and all its threads
// used between two looks.
struct Use {
  ThreadUse main, all;
};
Use used(pid_t pid, const std::map<pid_t, std::pair<std::string, ThreadUse>>& before) {
  Use use;
  for (const auto& [tid, now] : threads_of(pid)) {
    const auto it = before.find(tid);
    const ThreadUse then = it == before.end() ? ThreadUse{} : it->second.second;
    const ThreadUse d{now.second.run_us - then.run_us, now.second.sleeps - then.sleeps};
    if (tid == pid) use.main = d;
    use.all.run_us += d.run_us;
    use.all.sleeps += d.sleeps;
  }
  return use;
}

struct Side {
  std::string name;
  std::unique_ptr<qov::bench::PageRunner> page;
  const char* call;
  pid_t web = 0;
  // Per round, per call.
  std::vector<double> wall, web_all, web_main, ui_main, web_main_sleeps, ui_main_sleeps;
};

bool round_of(Side& side, int calls) {
  const auto web0 = side.web ? threads_of(side.web) : decltype(threads_of(0)){};
  const auto ui0 = threads_of(getpid());
  std::expected<json, std::string> result;
  {
    StdoutToNull quiet;
    result = side.page->run(loop_script(side.call, calls, kWarmUp), 600s);
  }
  const double all = kWarmUp + calls;
  const Use ui = used(getpid(), ui0);
  side.ui_main.push_back(ui.main.run_us / all);
  side.ui_main_sleeps.push_back(ui.main.sleeps / all);
  if (side.web) {
    const Use web = used(side.web, web0);
    side.web_all.push_back(web.all.run_us / all);
    side.web_main.push_back(web.main.run_us / all);
    side.web_main_sleeps.push_back(web.main.sleeps / all);
  }
  if (!result || !result->is_object() || !result->contains("ms")) {
    std::fprintf(stderr, "%s: %s\n", side.name.c_str(), result ? result->dump().c_str() : result.error().c_str());
    return false;
  }
  side.wall.push_back((*result)["ms"].get<double>() * 1e3 / calls);
  return true;
}

// Two names for one round, so that callgrind's --toggle-collect can count the UI
// process while the shell page's rounds run apart from the others'.
volatile int g_shell_rounds = 0, g_other_rounds = 0;  // keeps the two from being folded into one
[[gnu::noinline]] bool shell_round(Side& side, int calls) {
  g_shell_rounds = g_shell_rounds + 1;
  return round_of(side, calls);
}
[[gnu::noinline]] bool other_round(Side& side, int calls) {
  g_other_rounds = g_other_rounds + 1;
  return round_of(side, calls);
}

std::set<pid_t> web_processes() {
  // Under valgrind a web process is named after the tool.
  return std::getenv("QOV_LADDER_CALLGRIND") ? qov::bench::child_processes("callgrind")
                                             : qov::bench::web_processes();
}

pid_t fresh_web(const std::set<pid_t>& before) {
  std::vector<pid_t> fresh;
  std::ranges::set_difference(web_processes(), before, std::back_inserter(fresh));
  return fresh.size() == 1 ? fresh.front() : 0;
}

double paired(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> d;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d.push_back(a[i] - b[i]);
  return qov::bench::median(d);
}

int measure(int calls, int rounds, const std::vector<std::size_t>& rungs) {
  auto before = web_processes();
  auto shell = qov::bench::open_shell_page("/bench.html", kCallPage);
  std::vector<Side> sides;
  sides.push_back({"shell page", std::make_unique<qov::bench::PageRunner>(shell.window->web_view()), kShellCall, 0, {},
                   {}, {}, {}, {}, {}});
  for (std::size_t i : rungs) {
    if (i >= std::size(kLadder)) {
      std::fprintf(stderr, "no rung %zu\n", i);
      return 2;
    }
  }
  for (std::size_t at = 0; at <= rungs.size(); ++at) {
    if (at > 0) {
      const Rung& rung = kLadder[rungs[at - 1]];
      before = web_processes();
      WebKitWebView* view = open_rung(rung, shell.app, rungs[at - 1]);
      if (!view) return 1;
      sides.push_back({rung.name, std::make_unique<qov::bench::PageRunner>(view), rung.call, 0, {}, {}, {}, {}, {}, {}});
    }
    // One page after the other, so that each page's web process can be told apart.
    if (!sides.back().page->wait_loaded(600s)) {
      std::fprintf(stderr, "%s did not load\n", sides.back().name.c_str());
      return 1;
    }
    sides.back().web = fresh_web(before);
  }
  const int bulk = env_int("QOV_LADDER_BULK", 2000);
  for (Side& side : sides) {
    StdoutToNull quiet;
    if (!side.page->run(loop_script(side.call, 1, bulk), 600s)) {
      std::fprintf(stderr, "%s: the warm-up failed\n", side.name.c_str());
      return 1;
    }
  }
  const bool counting = std::getenv("QOV_LADDER_CALLGRIND") != nullptr;
  auto control = [&](const char* what) {
    for (const Side& side : sides) {
      const std::string command = std::string("callgrind_control ") + what + " " + std::to_string(side.web) + " >&2";
      if (side.web && std::system(command.c_str()) != 0) std::fprintf(stderr, "%s failed\n", command.c_str());
    }
  };
  if (counting) control("-z");
  const char* only = std::getenv("QOV_LADDER_ONLY");
  qov::bench::print_load("before");
  const std::size_t n = sides.size();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < n; ++turn) {
      const std::size_t at = (static_cast<std::size_t>(round) + turn) % n;
      if (only && (std::strcmp(only, "shell") == 0) != (at == 0)) continue;
      if (!(at == 0 ? shell_round(sides[at], calls) : other_round(sides[at], calls))) return 1;
    }
  }
  qov::bench::print_load("after");
  if (counting) control("-d");

  std::printf("%d calls per round after %d warm-up calls, %d rounds; µs per call, the differences against the shell "
              "page as medians of the rounds' paired differences:\n",
              calls, kWarmUp, rounds);
  std::printf("%-18s %7s %7s | %7s %7s %8s %7s | %12s | %s\n", "page", "time", "diff", "web", "diff", "web main", "diff",
              "UI main diff", "sleeps per call: web main, UI main");
  const Side& s = sides.front();
  for (const Side& side : sides) {
    if (side.wall.empty()) continue;
    std::printf("%-18s %7.1f %7.1f | %7.1f %7.1f %8.1f %7.1f | %12.1f | %.2f, %.2f   (web process %d)\n",
                side.name.c_str(), qov::bench::median(side.wall), paired(side.wall, s.wall),
                qov::bench::median(side.web_all), paired(side.web_all, s.web_all), qov::bench::median(side.web_main),
                paired(side.web_main, s.web_main), paired(side.ui_main, s.ui_main),
                qov::bench::median(side.web_main_sleeps), qov::bench::median(side.ui_main_sleeps), side.web);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  std::vector<std::size_t> rungs;
  for (const char* at = argc > 3 ? argv[3] : "1,2,3,4,5,6"; *at;) {
    char* end = nullptr;
    rungs.push_back(std::strtoul(at, &end, 10));
    if (end == at) break;
    at = *end ? end + 1 : end;
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "roundtrip_ladder needs an X display: xvfb-run -a %s\n", argv[0]);
    return 2;
  }
  qov::bench::IsolatedRun run;
  run.finish(measure(calls, rounds, rungs));
}
