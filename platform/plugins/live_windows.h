#pragma once
// The application's windows as GTK knows them right now: a window that has been
// destroyed is simply not found. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qov::platform {

struct LiveWindow {
  std::string label;
  GtkWindow* window;    // owned by GTK's list of toplevels
  WebKitWebView* view;  // owned by the window
};

std::vector<LiveWindow> live_windows();
std::optional<LiveWindow> live_window(std::string_view label);

struct Call;
// The window a page call is about: the one its optional "label" argument names,
// else the caller's own; "<noun> not found: <label>" when there is none.
std::expected<LiveWindow, std::string> call_target(const Call& call, std::string_view noun);

}  // namespace qov::platform
