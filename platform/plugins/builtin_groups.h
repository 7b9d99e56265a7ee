#pragma once
// The framework's built-in command groups beside "event": app, window, webview and
// path answer pages; image, menu and tray are registered so that their commands
// are answered "Command {} not found" (the shell offers pages no images, menus or
// tray icons of their own).

namespace qov::platform {

class App;

void add_builtin_groups(App& app);

}  // namespace qov::platform
