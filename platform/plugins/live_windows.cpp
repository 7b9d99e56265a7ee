#include "plugins/live_windows.h"

#include "app/window.h"
#include "ipc/call.h"
#include "ipc/command_args.h"

namespace qov::platform {

std::vector<LiveWindow> live_windows() {
  std::vector<LiveWindow> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    // Only the application's own windows carry a label (not an inspector window).
    std::string label = WebviewWindow::label_of(WEBKIT_WEB_VIEW(child));
    if (!label.empty()) found.push_back({std::move(label), window, WEBKIT_WEB_VIEW(child)});
  }
  g_list_free(toplevels);
  return found;
}

std::optional<LiveWindow> live_window(std::string_view label) {
  for (auto& w : live_windows()) {
    if (w.label == label) return w;
  }
  return std::nullopt;
}

std::expected<LiveWindow, std::string> call_target(const Call& call, std::string_view noun) {
  auto label = read_optional_string_arg(call.message.payload, call.command, "label");
  if (!label) return std::unexpected(label.error());
  const std::string name = label->value_or(call.message.webview_label);
  auto window = live_window(name);
  if (!window) return std::unexpected(std::string(noun) + " not found: " + name);
  return *window;
}

}  // namespace qov::platform
