/*
 * Runs a web view's GLib main loop until its load finishes or an async page script settles, each
 * with a timeout. PageRunner owns one GMainLoop; the load-changed handler and on_script_done quit
 * it, and loop_until runs it again until the awaited flag is set or its timer has fired. A
 * script's result goes into an Outcome that is shared with the callback, so an answer arriving
 * after a timeout still finds a valid Outcome and loop.
 */
#include "page_runner.h"

#include <memory>

#include "core/gobject_ptr.h"

namespace qov::bench {
namespace {

struct Outcome {
  explicit Outcome(GMainLoop* l) : loop(g_main_loop_ref(l)) {}
  ~Outcome() { g_main_loop_unref(loop); }
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;

  bool done = false;
  std::expected<nlohmann::json, std::string> value = std::unexpected("no answer");
  GMainLoop* loop;  // one reference owned: a late answer may outlive the runner
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  // This frees the heap shared_ptr that run handed over, whether or not run is still waiting.
  const std::unique_ptr<std::shared_ptr<Outcome>> holder(static_cast<std::shared_ptr<Outcome>*>(data));
  Outcome* outcome = holder->get();
  platform::ErrorOut error;
  auto value = platform::GObjectPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  if (error) {
    outcome->value = std::unexpected(std::string(error.message()));
  } else {
    platform::GCharPtr json(jsc_value_to_json(value.get(), 0));
    // Parsing with exceptions off turns invalid JSON into a discarded value. A null string yields
    // a null JSON value.
    outcome->value = json ? nlohmann::json::parse(json.get(), nullptr, false) : nlohmann::json();
  }
  outcome->done = true;
  // Quitting a loop that is not running has no effect, and the reference held by Outcome keeps the
  // loop alive.
  g_main_loop_quit(outcome->loop);
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

PageRunner::PageRunner(WebKitWebView* view) : view_(view), loop_(g_main_loop_new(nullptr, FALSE)) {
  load_handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(&PageRunner::on_load_changed), this);
}

PageRunner::~PageRunner() {
  g_signal_handler_disconnect(view_, load_handler_);
  g_main_loop_unref(loop_);
}

void PageRunner::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* runner = static_cast<PageRunner*>(self);
  // Only a finished load counts; earlier load events are ignored.
  if (event != WEBKIT_LOAD_FINISHED) return;
  runner->loaded_ = true;
  g_main_loop_quit(runner->loop_);
}

bool PageRunner::loop_until(const bool& done, std::chrono::seconds timeout) {
  const guint timer = g_timeout_add_seconds(static_cast<guint>(timeout.count()), quit_loop, loop_);
  bool timed_out = false;
  // Other callbacks quit the same loop, such as a load finishing while a script is awaited, so the
  // loop is run again until this flag or the timer decides.
  while (!done && !timed_out) {
    g_main_loop_run(loop_);
    // The timer source is gone once it fired.
    timed_out = !done && !g_main_context_find_source_by_id(nullptr, timer);
  }
  // Removing an unfired timer keeps it from quitting a later wait.
  if (!timed_out) g_source_remove(timer);
  return done;
}

bool PageRunner::wait_loaded(std::chrono::seconds timeout) { return loop_until(loaded_, timeout); }

std::expected<nlohmann::json, std::string> PageRunner::run(const std::string& body, std::chrono::seconds timeout) {
  auto outcome = std::make_shared<Outcome>(loop_);
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_script_done,
                                                 new std::shared_ptr<Outcome>(outcome));
  // On timeout the callback still holds its own shared_ptr, so the late answer lands in this
  // Outcome and is dropped with it.
  if (!loop_until(outcome->done, timeout)) return std::unexpected("the page script timed out");
  return outcome->value;
}

}  // namespace qov::bench
