#pragma once
// Events between the shell and its pages. Shell-side listeners run on the thread
// that emits; page listeners (registered through "plugin:event|listen") are called
// in their web view on the main thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qov::platform {

struct Event {
  std::string name;
  std::uint32_t id = 0;
  std::string payload;  // JSON text
};

using EventHandler = std::function<void(const Event&)>;
// Delivers a script to the named web view (main thread).
using PageScriptSink = std::function<void(const std::string& webview_label, const std::string& script)>;

class EventBus {
 public:
  // Shell-side listener; returns its id.
  std::uint32_t listen(std::string name, EventHandler handler);

  // Page-side listener: the page's callback `handler_id` in `webview_label`.
  std::uint32_t listen_page(std::string name, std::string webview_label, std::uint32_t handler_id);
  void unlisten_page(std::string_view name, std::uint32_t event_id);
  // Drops every page listener of a web view: its document is gone, and the next
  // document's callback ids start again from the beginning.
  void drop_page_listeners(std::string_view webview_label);

  // Emits to every listener of `name`: shell-side ones now, on this thread; page
  // ones through the sink, posted to the main thread.
  void emit(std::string_view name, const nlohmann::json& payload);
  // Emits only to page listeners of one web view.
  void emit_to(std::string_view webview_label, std::string_view name, const nlohmann::json& payload);

  void set_page_sink(PageScriptSink sink);

  // Event names: alphanumerics and "-", "/", ":", "_".
  static bool valid_name(std::string_view name);

 private:
  struct ShellListener {
    std::uint32_t id;
    std::string name;
    std::shared_ptr<EventHandler> handler;
  };
  struct PageListener {
    std::uint32_t id;
    std::string name;
    std::string webview_label;
    std::uint32_t handler_id;
  };
  void emit_filtered(std::string_view name, const nlohmann::json& payload, const std::string* only_webview);

  std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::vector<ShellListener> shell_listeners_;
  std::vector<PageListener> page_listeners_;
  PageScriptSink sink_;
};

}  // namespace qov::platform
