#include "lib/window_handlers.h"

#include "helper/process_control.h"
#include "plugins/deep_link_plugin.h"

namespace qov::shell {

std::shared_ptr<platform::WebviewWindow> main_window(const platform::App& app) {
  return app.get_webview_window(kMainWindowLabel);
}

void show_main_window(const platform::App& app) {
  auto window = main_window(app);
  if (!window) return;
  window->show();
  window->unminimize();
  window->set_focus();
}

void on_tray_menu_event(const platform::App& app, std::string_view item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "quit") {
    quit_app(app);
  }
}

void quit_app(const platform::App& app) {
  // The companion goes first, so that quitting never leaves it running.
  helper::stop_helper(app);
  app.request_exit(0);
}

void on_tray_icon_event(const platform::App& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEventKind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up) {
    show_main_window(app);
  }
}

void on_main_window_event(platform::WebviewWindow& window, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::CloseRequested) return;
  event.prevent_close();
  window.hide();
}

void on_second_instance(const platform::App& app, std::vector<std::string> args, std::string cwd) {
  if (auto* deep_link = app.plugin_as<platform::DeepLinkPlugin>("deep-link")) {
    deep_link->handle_cli_arguments(args);
  }
  if (auto window = main_window(app)) {
    // No show step: on GTK 3 the focus request presents the window, which also
    // brings back a window hidden in the tray.
    window->unminimize();
    window->set_focus();
  }
  (void)cwd;
}

}  // namespace qov::shell
