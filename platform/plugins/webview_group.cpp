#include "plugins/webview_group.h"

#include <expected>
#include <string>

#include "ipc/command_args.h"
#include "plugins/live_windows.h"
#include "plugins/monitors.h"

namespace qov::platform {
namespace {

using nlohmann::json;
using Answer = std::expected<json, std::string>;

json all_webviews() {
  json list = json::array();
  // Each window holds one web view under the window's own label.
  for (const auto& w : live_windows()) list.push_back({{"label", w.label}, {"windowLabel", w.label}});
  return list;
}

// Where the web view sits in its window's client area.
json webview_position(const LiveWindow& w) {
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(w.view), GTK_WIDGET(w.window), 0, 0, &x, &y);
  return position_json(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(w.view)));
}

json webview_size(const LiveWindow& w) {
  GtkWidget* view = GTK_WIDGET(w.view);
  return size_json(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view),
                   gtk_widget_get_scale_factor(view));
}

// Opens the inspector, or closes it when it is open. Only a build configured with
// QOV_DEVTOOLS lets a page do this; otherwise nothing happens.
void toggle_devtools([[maybe_unused]] const LiveWindow& w) {
#ifdef QOV_DEVTOOLS
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
#endif
}

}  // namespace

bool WebviewGroup::handle(Call& call) {
  const std::string& c = call.command;
  Answer answer;
  if (c == "get_all_webviews") {
    answer = all_webviews();
  } else if (c == "webview_position" || c == "webview_size" || c == "internal_toggle_devtools") {
    auto w = call_target(call, "webview");
    if (!w) {
      answer = std::unexpected(w.error());
    } else if (c == "webview_position") {
      answer = webview_position(*w);
    } else if (c == "webview_size") {
      answer = webview_size(*w);
    } else {
      toggle_devtools(*w);
      answer = json(nullptr);
    }
  } else {
    return false;
  }
  call.responder->settle(std::move(answer));
  return true;
}

}  // namespace qov::platform
