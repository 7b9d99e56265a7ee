#include "app.h"

#include <gtk/gtk.h>

#include "app/main_thread.h"

namespace qov::platform {

App::App(context::AppContext context, std::vector<std::string> args, std::string invoke_key,
         std::shared_ptr<StateRegistry> states)
    : context_(std::move(context)),
      args_(std::move(args)),
      invoke_key_(std::move(invoke_key)),
      paths_(std::string(context_.config.identifier)),
      states_(std::move(states)) {}

Plugin* App::plugin(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : plugins_) {
    if (p->name() == name) return p.get();  // plug-ins live until the process ends
  }
  return nullptr;
}


void App::add_plugin(std::unique_ptr<Plugin> plugin) {
  std::lock_guard lock(mutex_);
  plugins_.push_back(std::move(plugin));
}

std::expected<void, std::string> App::register_plugin(std::unique_ptr<Plugin> plugin) {
  if (this->plugin(plugin->name())) {
    return std::unexpected("plugin " + std::string(plugin->name()) + " is already registered");
  }
  if (auto ok = plugin->setup(*this); !ok) return ok;
  add_plugin(std::move(plugin));
  return {};
}

std::expected<std::shared_ptr<WebviewWindow>, std::string> App::create_window(WindowOptions options) {
  if (!window_factory_) return std::unexpected("the application has no window factory");
  if (get_webview_window(options.label)) {
    return std::unexpected("a webview with label `" + options.label + "` already exists");
  }
  auto window = window_factory_->create(std::move(options));
  if (!window) return window;
  // A page's handles and listeners end with the page: a new document or the web
  // view's end drops them.
  (*window)->on_window_event([weak = weak_from_this()](WebviewWindow& w, WindowEvent& event) {
    if (event.kind() != WindowEventKind::DocumentCommitted && event.kind() != WindowEventKind::Destroyed) return;
    if (auto app = weak.lock()) {
      app->events().drop_page_listeners(w.label());
      app->resources().page_gone(w.label());
    }
  });
  std::lock_guard lock(mutex_);
  windows_.push_back(*window);
  return window;
}

std::shared_ptr<WebviewWindow> App::get_webview_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

void App::release_kept() {
  std::vector<std::shared_ptr<void>> kept;
  {
    std::lock_guard lock(mutex_);
    kept.swap(kept_);
  }
  while (!kept.empty()) kept.pop_back();
}

void App::request_exit(int code) const {
  exit_code_.store(code);
  post_to_main([] { gtk_main_quit(); });
}


}  // namespace qov::platform
