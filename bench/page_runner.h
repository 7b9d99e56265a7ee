#pragma once
// Drives one web view from the benchmark: waits for its load to finish and runs
// page script to its promise's end, both on the real GTK loop without polling, so
// that the main thread answers scheme requests exactly as the running program does.

#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace qov::bench {

class PageRunner {
 public:
  explicit PageRunner(WebKitWebView* view);
  ~PageRunner();
  PageRunner(const PageRunner&) = delete;
  PageRunner& operator=(const PageRunner&) = delete;

  bool wait_loaded(std::chrono::seconds timeout);
  // Runs `body` as an async function in the page; its result as JSON.
  std::expected<nlohmann::json, std::string> run(const std::string& body, std::chrono::seconds timeout);

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  // Runs the loop until done is set or the timeout passes; false on timeout.
  bool loop_until(const bool& done, std::chrono::seconds timeout);

  WebKitWebView* view_;  // owned by its window, which outlives the runner
  gulong load_handler_ = 0;
  bool loaded_ = false;
  GMainLoop* loop_;  // owned
};

}  // namespace qov::bench
