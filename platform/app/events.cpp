#include "events.h"

#include <algorithm>

#include "ipc/json_text.h"
#include "main_thread.h"

namespace qov::platform {

bool EventBus::valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::uint32_t EventBus::listen(std::string name, EventHandler handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  shell_listeners_.push_back({id, std::move(name), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

std::uint32_t EventBus::listen_page(std::string name, std::string webview_label, std::uint32_t handler_id) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  page_listeners_.push_back({id, std::move(name), std::move(webview_label), handler_id});
  return id;
}

void EventBus::unlisten_page(std::string_view name, std::uint32_t event_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(page_listeners_,
                [&](const PageListener& l) { return l.id == event_id && l.name == name; });
}

void EventBus::drop_page_listeners(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(page_listeners_, [&](const PageListener& l) { return l.webview_label == webview_label; });
}

void EventBus::set_page_sink(PageScriptSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void EventBus::emit(std::string_view name, const nlohmann::json& payload) {
  emit_filtered(name, payload, nullptr);
}

void EventBus::emit_to(std::string_view webview_label, std::string_view name, const nlohmann::json& payload) {
  const std::string label(webview_label);
  emit_filtered(name, payload, &label);
}

void EventBus::emit_filtered(std::string_view name, const nlohmann::json& payload, const std::string* only_webview) {
  const std::string payload_text = json_text(payload);
  std::vector<std::pair<std::uint32_t, std::shared_ptr<EventHandler>>> shell;
  std::vector<std::pair<std::string, std::string>> scripts;
  PageScriptSink sink;
  {
    // Listeners are collected under the lock and called without it, so a handler
    // may listen or emit in turn.
    std::lock_guard lock(mutex_);
    if (!only_webview) {
      for (const auto& l : shell_listeners_) {
        if (l.name == name) shell.emplace_back(l.id, l.handler);
      }
    }
    for (const auto& l : page_listeners_) {
      if (l.name != name || (only_webview && l.webview_label != *only_webview)) continue;
      const nlohmann::json event = {{"event", name}, {"id", l.id}, {"payload", payload}};
      scripts.emplace_back(l.webview_label, "window.__QOV_SHELL__&&window.__QOV_SHELL__.__runCallback(" +
                                                std::to_string(l.handler_id) + "," + json_text(event) + ")");
    }
    sink = sink_;
  }
  for (const auto& [id, handler] : shell) (*handler)(Event{std::string(name), id, payload_text});
  if (sink && !scripts.empty()) {
    post_to_main([sink, scripts = std::move(scripts)] {
      for (const auto& [label, script] : scripts) sink(label, script);
    });
  }
}

}  // namespace qov::platform
