#include "plugins/monitors.h"

namespace qov::platform {

using nlohmann::json;

json position_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

json size_json(int width, int height, int scale) {
  return {{"width", std::max(0, width) * scale}, {"height", std::max(0, height) * scale}};
}

json monitor_json(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"position", position_json(area.x, area.y, scale)},
          {"scaleFactor", static_cast<double>(scale)},
          {"size", size_json(area.width, area.height, scale)}};
}

json all_monitors_json() {
  json list = json::array();
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return list;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) list.push_back(monitor_json(monitor));
  }
  return list;
}

json monitor_at_json(double x, double y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    if (x >= area.x * scale && x < (area.x + area.width) * scale && y >= area.y * scale &&
        y < (area.y + area.height) * scale) {
      return monitor_json(monitor);
    }
  }
  return nullptr;
}

json primary_monitor_json() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  return monitor ? monitor_json(monitor) : json(nullptr);
}

json window_monitor_json(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface) return nullptr;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
  return monitor ? monitor_json(monitor) : json(nullptr);
}

}  // namespace qov::platform
