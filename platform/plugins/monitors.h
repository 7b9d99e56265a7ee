#pragma once
// Monitors and window geometry in physical pixels (GDK's application pixels times
// the scale factor), in the shapes pages receive:
//   position {"x", "y"}, size {"width", "height"},
//   monitor {"name", "position", "scaleFactor", "size"}.

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace qov::platform {

nlohmann::json position_json(int x, int y, int scale);
nlohmann::json size_json(int width, int height, int scale);
nlohmann::json monitor_json(GdkMonitor* monitor);

// Every monitor of the default display, in GDK's order.
nlohmann::json all_monitors_json();
// The monitor whose physical area holds the point; null when none does.
nlohmann::json monitor_at_json(double x, double y);
// The display's primary monitor; null when it names none.
nlohmann::json primary_monitor_json();
// The monitor showing most of the window; null when it has not been shown yet.
nlohmann::json window_monitor_json(GtkWindow* window);

}  // namespace qov::platform
