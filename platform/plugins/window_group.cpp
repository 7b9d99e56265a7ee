#include "plugins/window_group.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <expected>
#include <string>

#include "core/gobject_ptr.h"
#include "ipc/command_args.h"
#include "plugins/live_windows.h"
#include "plugins/monitors.h"

namespace qov::platform {
namespace {

using nlohmann::json;
using Answer = std::expected<json, std::string>;

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface ? gdk_window_get_state(surface) : GdkWindowState{};
}

bool has_state(GtkWindow* window, GdkWindowState flag) { return (state_of(window) & flag) != 0; }

json inner_size(GtkWindow* window) {
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  return size_json(width, height, scale_of(window));
}

json inner_position(GtkWindow* window) {
  int x = 0, y = 0;
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
    gdk_window_get_origin(surface, &x, &y);
  } else {
    gtk_window_get_position(window, &x, &y);
  }
  return position_json(x, y, scale_of(window));
}

// The window with its frame, where the window manager draws one.
GdkRectangle frame_of(GtkWindow* window) {
  GdkRectangle frame{};
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(surface, &frame);
  } else {
    gtk_window_get_position(window, &frame.x, &frame.y);
    gtk_window_get_size(window, &frame.width, &frame.height);
  }
  return frame;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Dark when the desktop asks applications for a dark variant, or its GTK theme
// (the setting or $GTK_THEME, "Name:dark") is a dark one.
json theme() {
  gboolean prefer_dark = FALSE;
  gchar* raw_name = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &raw_name, nullptr);
  }
  const GCharPtr name(raw_name);
  const std::string theme_name = lower(name ? name.get() : "");
  const char* env = std::getenv("GTK_THEME");
  const std::string env_theme = lower(env ? env : "");
  const bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark") ||
                    env_theme.ends_with(":dark") || env_theme.ends_with("-dark");
  return dark ? "dark" : "light";
}

json cursor_position(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  return position_json(x, y, scale_of(window));
}

json all_window_labels() {
  json labels = json::array();
  for (const auto& w : live_windows()) labels.push_back(w.label);
  return labels;
}

void toggle_maximize(GtkWindow* window) {
  if (!gtk_window_get_resizable(window)) return;
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

Answer monitor_from_point(const Call& call) {
  auto x = read_number_arg(call.message.payload, call.command, "x");
  if (!x) return std::unexpected(x.error());
  auto y = read_number_arg(call.message.payload, call.command, "y");
  if (!y) return std::unexpected(y.error());
  return monitor_at_json(*x, *y);
}

// Commands about one window; nothing for a command this group does not have.
std::optional<Answer> window_command(const std::string& c, GtkWindow* window) {
  if (c == "inner_size") return inner_size(window);
  if (c == "inner_position") return inner_position(window);
  if (c == "outer_size") {
    const GdkRectangle frame = frame_of(window);
    return size_json(frame.width, frame.height, scale_of(window));
  }
  if (c == "outer_position") {
    const GdkRectangle frame = frame_of(window);
    return position_json(frame.x, frame.y, scale_of(window));
  }
  if (c == "scale_factor") return json(static_cast<double>(scale_of(window)));
  if (c == "title") {
    const char* title = gtk_window_get_title(window);
    return json(title ? title : "");
  }
  if (c == "theme") return theme();
  if (c == "current_monitor") return window_monitor_json(window);
  if (c == "cursor_position") return cursor_position(window);
  if (c == "is_always_on_top") return json(has_state(window, GDK_WINDOW_STATE_ABOVE));
  if (c == "is_closable") return json(static_cast<bool>(gtk_window_get_deletable(window)));
  if (c == "is_decorated") return json(static_cast<bool>(gtk_window_get_decorated(window)));
  if (c == "is_enabled") return json(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(window))));
  if (c == "is_focused") return json(static_cast<bool>(gtk_window_is_active(window)));
  if (c == "is_fullscreen") return json(has_state(window, GDK_WINDOW_STATE_FULLSCREEN));
  if (c == "is_maximizable" || c == "is_resizable") return json(static_cast<bool>(gtk_window_get_resizable(window)));
  if (c == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(window)));
  // GTK gives every top-level window a minimize button.
  if (c == "is_minimizable") return json(true);
  if (c == "is_minimized") return json(has_state(window, GDK_WINDOW_STATE_ICONIFIED));
  if (c == "is_visible") return json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window))));
  if (c == "internal_toggle_maximize") {
    toggle_maximize(window);
    return json(nullptr);
  }
  return std::nullopt;
}

bool is_window_command(const std::string& c) {
  static constexpr std::string_view kNames[] = {
      "inner_size",     "inner_position", "outer_size",        "outer_position", "scale_factor",
      "title",          "theme",          "current_monitor",   "cursor_position", "is_always_on_top",
      "is_closable",    "is_decorated",   "is_enabled",        "is_focused",     "is_fullscreen",
      "is_maximizable", "is_resizable",   "is_maximized",      "is_minimizable", "is_minimized",
      "is_visible",     "internal_toggle_maximize"};
  return std::ranges::find(kNames, c) != std::end(kNames);
}

}  // namespace

bool WindowGroup::handle(Call& call) {
  const std::string& c = call.command;
  Answer answer;
  if (c == "get_all_windows") {
    answer = all_window_labels();
  } else if (c == "available_monitors") {
    answer = all_monitors_json();
  } else if (c == "primary_monitor") {
    answer = primary_monitor_json();
  } else if (c == "monitor_from_point") {
    answer = monitor_from_point(call);
  } else if (c == "activity_name" || c == "scene_identifier") {
    // Names of mobile systems' window objects; a desktop window has neither.
    answer = std::unexpected(std::string("unsupported"));
  } else if (is_window_command(c)) {
    auto window = call_target(call, "window");
    answer = window ? *window_command(c, window->window) : std::unexpected(window.error());
  } else {
    return false;
  }
  call.responder->settle(std::move(answer));
  return true;
}

}  // namespace qov::platform
