// Manifests of the framework's built-in command groups. Each group has an allow/deny
// pair per command; its default set allows the queries and the harmless operations
// that any page of the window may use, and leaves out whatever changes a window, a
// web view or the application.

#include <vector>

#include "manifests.h"

namespace qov::context {
namespace {

Manifest group(std::span<const std::string_view> defaults, std::span<const std::string_view> others) {
  Manifest m;
  add_command_pairs(m, defaults);
  add_command_pairs(m, others);
  m.default_set = default_set_of(defaults);
  return m;
}

}  // namespace

Manifest core_manifest() {
  Manifest m;
  m.default_set = make_set("default", {"core:path:default", "core:event:default", "core:window:default",
                                       "core:webview:default", "core:app:default", "core:image:default",
                                       "core:resources:default", "core:menu:default", "core:tray:default"});
  return m;
}

Manifest core_app_manifest() {
  static constexpr std::string_view kDefault[] = {
      "bundle_type",     "framework_version",         "identifier", "name", "register_listener",
      "remove_listener", "supports_multiple_windows", "version"};
  static constexpr std::string_view kOthers[] = {
      "app_hide",          "app_show",    "data_store_identifiers", "default_window_icon",
      "remove_data_store", "restart_app", "set_app_theme",          "set_dock_visibility"};
  return group(kDefault, kOthers);
}

Manifest core_event_manifest() {
  static constexpr std::string_view kDefault[] = {"emit", "emit_to", "listen", "unlisten"};
  return group(kDefault, {});
}

Manifest core_image_manifest() {
  static constexpr std::string_view kDefault[] = {"from_bytes", "from_path", "new", "rgba", "size"};
  return group(kDefault, {});
}

Manifest core_menu_manifest() {
  static constexpr std::string_view kDefault[] = {"append",
                                                  "create_default",
                                                  "get",
                                                  "insert",
                                                  "is_checked",
                                                  "is_enabled",
                                                  "items",
                                                  "new",
                                                  "popup",
                                                  "prepend",
                                                  "remove",
                                                  "remove_at",
                                                  "set_accelerator",
                                                  "set_as_app_menu",
                                                  "set_as_help_menu_for_nsapp",
                                                  "set_as_window_menu",
                                                  "set_as_windows_menu_for_nsapp",
                                                  "set_checked",
                                                  "set_enabled",
                                                  "set_icon",
                                                  "set_text",
                                                  "text"};
  return group(kDefault, {});
}

Manifest core_path_manifest() {
  static constexpr std::string_view kDefault[] = {"basename", "dirname",   "extname", "is_absolute",
                                                  "join",     "normalize", "resolve", "resolve_directory"};
  return group(kDefault, {});
}

Manifest core_resources_manifest() {
  static constexpr std::string_view kDefault[] = {"close"};
  return group(kDefault, {});
}

Manifest core_tray_manifest() {
  static constexpr std::string_view kDefault[] = {"get_by_id",
                                                  "new",
                                                  "remove_by_id",
                                                  "set_icon",
                                                  "set_icon_as_template",
                                                  "set_icon_with_as_template",
                                                  "set_menu",
                                                  "set_show_menu_on_left_click",
                                                  "set_temp_dir_path",
                                                  "set_title",
                                                  "set_tooltip",
                                                  "set_visible"};
  return group(kDefault, {});
}

Manifest core_webview_manifest() {
  static constexpr std::string_view kDefault[] = {"get_all_webviews", "internal_toggle_devtools",
                                                  "webview_position", "webview_size"};
  static constexpr std::string_view kOthers[] = {"clear_all_browsing_data",
                                                 "create_webview",
                                                 "create_webview_window",
                                                 "print",
                                                 "reparent",
                                                 "set_webview_auto_resize",
                                                 "set_webview_background_color",
                                                 "set_webview_focus",
                                                 "set_webview_position",
                                                 "set_webview_size",
                                                 "set_webview_zoom",
                                                 "webview_close",
                                                 "webview_hide",
                                                 "webview_show"};
  return group(kDefault, kOthers);
}

Manifest core_window_manifest() {
  static constexpr std::string_view kDefault[] = {
      "activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"};
  static constexpr std::string_view kOthers[] = {"center",
                                                 "close",
                                                 "create",
                                                 "destroy",
                                                 "hide",
                                                 "maximize",
                                                 "minimize",
                                                 "request_user_attention",
                                                 "set_always_on_bottom",
                                                 "set_always_on_top",
                                                 "set_background_color",
                                                 "set_badge_count",
                                                 "set_badge_label",
                                                 "set_closable",
                                                 "set_content_protected",
                                                 "set_cursor_grab",
                                                 "set_cursor_icon",
                                                 "set_cursor_position",
                                                 "set_cursor_visible",
                                                 "set_decorations",
                                                 "set_effects",
                                                 "set_enabled",
                                                 "set_focus",
                                                 "set_focusable",
                                                 "set_fullscreen",
                                                 "set_icon",
                                                 "set_ignore_cursor_events",
                                                 "set_max_size",
                                                 "set_maximizable",
                                                 "set_min_size",
                                                 "set_minimizable",
                                                 "set_opacity",
                                                 "set_overlay_icon",
                                                 "set_position",
                                                 "set_progress_bar",
                                                 "set_resizable",
                                                 "set_shadow",
                                                 "set_simple_fullscreen",
                                                 "set_size",
                                                 "set_size_constraints",
                                                 "set_skip_taskbar",
                                                 "set_theme",
                                                 "set_title",
                                                 "set_title_bar_style",
                                                 "set_visible_on_all_workspaces",
                                                 "show",
                                                 "start_dragging",
                                                 "start_resize_dragging",
                                                 "toggle_maximize",
                                                 "unmaximize",
                                                 "unminimize"};
  return group(kDefault, kOthers);
}

}  // namespace qov::context
