#pragma once
// Window, tray and second-launch behaviour: closing hides the main window, the
// tray brings it back or quits, and a later launch brings it to the front.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace qov::shell {

inline constexpr std::string_view kMainWindowLabel = "main";

// The main window, or null when it does not exist.
std::shared_ptr<platform::WebviewWindow> main_window(const platform::App& app);
// Shows, unminimizes and focuses the main window (best effort).
void show_main_window(const platform::App& app);

void on_tray_menu_event(const platform::App& app, std::string_view item_id);
// What the tray's "quit" and the end signals do: stop the companion, end the loop.
void quit_app(const platform::App& app);

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};
// The indicator may deliver no pointer events at all; then this never runs.
void on_tray_icon_event(const platform::App& app, const TrayIconEvent& event);

void on_main_window_event(platform::WebviewWindow& window, platform::WindowEvent& event);

// Runs on the single-instance hand-over thread for every later launch.
void on_second_instance(const platform::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace qov::shell
