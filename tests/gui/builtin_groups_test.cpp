// The framework's built-in command groups, called from a page in the real web view.

#include <gtk/gtk.h>

#include "page_harness.h"

namespace qov::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kTestPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title></head>
<body><p>built-in groups</p></body></html>)";

class BuiltinGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<PageHarness>("/groups.html", std::vector<std::pair<std::string, std::string>>{
                                                                 {"/groups.html", kTestPage}});
    ASSERT_TRUE(harness_->wait_loaded());
    window_ = harness_->app().get_webview_window("main")->gtk_window();
  }

  // Resizes the real window and waits until GTK reports the new size.
  void resize(int width, int height) {
    gtk_window_resize(window_, width, height);
    ASSERT_TRUE(spin_until(
        [&] {
          int w = 0, h = 0;
          gtk_window_get_size(window_, &w, &h);
          GtkWidget* view = GTK_WIDGET(harness_->view());
          return w == width && h == height && gtk_widget_get_allocated_width(view) == width &&
                 gtk_widget_get_allocated_height(view) == height;
        },
        10s));
  }

  std::unique_ptr<PageHarness> harness_;
  GtkWindow* window_ = nullptr;
};

TEST_F(BuiltinGroupTest, AppGroupDescribesTheApplication) {
  EXPECT_EQ(harness_->invoke("plugin:app|name"), json({{"ok", "QOV Connect"}}));
  EXPECT_EQ(harness_->invoke("plugin:app|version"), json({{"ok", "0.3.4"}}));
  EXPECT_EQ(harness_->invoke("plugin:app|identifier"), json({{"ok", "com.vantoria.connect"}}));
  EXPECT_EQ(harness_->invoke("plugin:app|framework_version"), json({{"ok", "0.3.4"}}));
  EXPECT_EQ(harness_->invoke("plugin:app|supports_multiple_windows"), json({{"ok", false}}));
  // The test program belongs to no Debian package.
  EXPECT_EQ(harness_->invoke("plugin:app|bundle_type"), json({{"ok", nullptr}}));
  EXPECT_EQ(harness_->invoke("plugin:app|register_listener", R"({event: "backButton", handler: 3})"),
            json({{"ok", nullptr}}));
  EXPECT_EQ(harness_->invoke("plugin:app|register_listener", R"({event: 1, handler: 3})"),
            json({{"rejected",
                   "invalid args `event` for command `register_listener`: invalid type: integer `1`, expected a "
                   "string"}}));
  EXPECT_EQ(harness_->invoke("plugin:app|remove_listener", R"({event: "backButton", channelId: 3})"),
            json({{"ok", nullptr}}));
  // Granted to no page.
  EXPECT_EQ(harness_->invoke("plugin:app|app_hide"),
            json({{"rejected", "Command plugin:app|app_hide not allowed by ACL"}}));
}

TEST_F(BuiltinGroupTest, WindowQueriesFollowTheRealWindow) {
  resize(640, 480);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  EXPECT_EQ(harness_->invoke("plugin:window|inner_size"),
            json({{"ok", {{"width", 640 * scale}, {"height", 480 * scale}}}}));
  EXPECT_EQ(harness_->invoke("plugin:window|inner_size", R"({label: "main"})"),
            json({{"ok", {{"width", 640 * scale}, {"height", 480 * scale}}}}));
  resize(700, 530);
  EXPECT_EQ(harness_->invoke("plugin:window|inner_size"),
            json({{"ok", {{"width", 700 * scale}, {"height", 530 * scale}}}}));
  const json outer = harness_->invoke("plugin:window|outer_size")["ok"];
  EXPECT_GE(outer["width"].get<int>(), 700 * scale);
  EXPECT_GE(outer["height"].get<int>(), 530 * scale);

  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window_)), &x, &y);
  EXPECT_EQ(harness_->invoke("plugin:window|inner_position"), json({{"ok", {{"x", x * scale}, {"y", y * scale}}}}));

  EXPECT_EQ(harness_->invoke("plugin:window|scale_factor"), json({{"ok", static_cast<double>(scale)}}));
  EXPECT_EQ(harness_->invoke("plugin:window|title"), json({{"ok", "QOV Connect"}}));
  EXPECT_EQ(harness_->invoke("plugin:window|is_visible"), json({{"ok", true}}));
  EXPECT_EQ(harness_->invoke("plugin:window|is_resizable"), json({{"ok", true}}));
  EXPECT_EQ(harness_->invoke("plugin:window|is_fullscreen"), json({{"ok", false}}));
  EXPECT_EQ(harness_->invoke("plugin:window|get_all_windows"), json({{"ok", {"main"}}}));
  const json theme = harness_->invoke("plugin:window|theme");
  EXPECT_TRUE(theme == json({{"ok", "light"}}) || theme == json({{"ok", "dark"}})) << theme.dump();
  EXPECT_EQ(harness_->invoke("plugin:window|inner_size", R"({label: "other"})"),
            json({{"rejected", "window not found: other"}}));
  EXPECT_EQ(harness_->invoke("plugin:window|activity_name"), json({{"rejected", "unsupported"}}));
  // Changing the window is granted to no page; only the title bar's toggle is.
  EXPECT_EQ(harness_->invoke("plugin:window|set_size", R"({value: {width: 10, height: 10}})"),
            json({{"rejected", "Command plugin:window|set_size not allowed by ACL"}}));
}

TEST_F(BuiltinGroupTest, MonitorsAreTheDisplaysOwn) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* first = gdk_display_get_monitor(display, 0);
  ASSERT_NE(first, nullptr);
  GdkRectangle area{};
  gdk_monitor_get_geometry(first, &area);
  const int scale = gdk_monitor_get_scale_factor(first);

  const json monitors = harness_->invoke("plugin:window|available_monitors")["ok"];
  ASSERT_EQ(monitors.size(), static_cast<std::size_t>(gdk_display_get_n_monitors(display)));
  EXPECT_EQ(monitors[0]["size"], json({{"width", area.width * scale}, {"height", area.height * scale}}));
  EXPECT_EQ(monitors[0]["position"], json({{"x", area.x * scale}, {"y", area.y * scale}}));
  EXPECT_EQ(monitors[0]["scaleFactor"], json(static_cast<double>(scale)));
  EXPECT_TRUE(monitors[0].contains("name"));
  EXPECT_EQ(harness_->invoke("plugin:window|current_monitor")["ok"], monitors[0]);
  const std::string inside = "{x: " + std::to_string(area.x * scale + 1) + ", y: " + std::to_string(area.y * scale + 1) + "}";
  EXPECT_EQ(harness_->invoke("plugin:window|monitor_from_point", inside)["ok"], monitors[0]);
  EXPECT_EQ(harness_->invoke("plugin:window|monitor_from_point", "{x: -100000, y: -100000}"), json({{"ok", nullptr}}));
  EXPECT_EQ(harness_->invoke("plugin:window|monitor_from_point", R"({x: "1", y: 2})"),
            json({{"rejected",
                   "invalid args `x` for command `monitor_from_point`: invalid type: string \"1\", expected a number"}}));
}

TEST_F(BuiltinGroupTest, ToggleMaximizeChangesTheRealWindow) {
  ASSERT_FALSE(gtk_window_is_maximized(window_));
  EXPECT_EQ(harness_->invoke("plugin:window|internal_toggle_maximize"), json({{"ok", nullptr}}));
  // Without a window manager X may or may not grant the request; what the query
  // says must match what GTK says once the request has been handled.
  spin_until([] { return false; }, 300ms);
  EXPECT_EQ(harness_->invoke("plugin:window|is_maximized"),
            json({{"ok", static_cast<bool>(gtk_window_is_maximized(window_))}}));
}

TEST_F(BuiltinGroupTest, WebviewGroupMeasuresTheWebView) {
  resize(620, 410);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  EXPECT_EQ(harness_->invoke("plugin:webview|webview_size"),
            json({{"ok", {{"width", 620 * scale}, {"height", 410 * scale}}}}));
  EXPECT_EQ(harness_->invoke("plugin:webview|webview_position"), json({{"ok", {{"x", 0}, {"y", 0}}}}));
  EXPECT_EQ(harness_->invoke("plugin:webview|get_all_webviews"),
            json({{"ok", {{{"label", "main"}, {"windowLabel", "main"}}}}}));
  // A build without developer tools opens no inspector.
  EXPECT_EQ(harness_->invoke("plugin:webview|internal_toggle_devtools"), json({{"ok", nullptr}}));
  spin_until([] { return false; }, 300ms);
  EXPECT_EQ(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(harness_->view())), nullptr);
}

TEST_F(BuiltinGroupTest, PathGroupFromThePage) {
  EXPECT_EQ(harness_->invoke("plugin:path|join", R"({paths: ["/a", "b", "../c.txt"]})"), json({{"ok", "/a/c.txt"}}));
  EXPECT_EQ(harness_->invoke("plugin:path|basename", R"({path: "/a/c.txt", ext: ".txt"})"), json({{"ok", "c"}}));
  EXPECT_EQ(harness_->invoke("plugin:path|extname", R"({path: "/a/c.txt"})"), json({{"ok", ".txt"}}));
  EXPECT_EQ(harness_->invoke("plugin:path|is_absolute", R"({path: "a"})"), json({{"ok", false}}));
  EXPECT_EQ(harness_->invoke("plugin:path|join", R"({paths: "a"})"),
            json({{"rejected", "invalid args `paths` for command `join`: invalid type: string \"a\", expected a "
                               "sequence"}}));
  const json app_data = harness_->invoke("plugin:path|resolve_directory", R"({directory: 14})");
  EXPECT_EQ(app_data, json({{"ok", harness_->app().path().app_data_dir()->string()}}));
  EXPECT_EQ(harness_->invoke("plugin:path|resolve_directory", R"({directory: 14, path: "x/../y.json"})"),
            json({{"ok", harness_->app().path().app_data_dir()->string() + "/y.json"}}));
  EXPECT_EQ(harness_->invoke("plugin:path|resolve_directory", R"({directory: 99})"),
            json({{"rejected", "invalid args `directory` for command `resolve_directory`: invalid type: integer "
                               "`99`, expected a whole number from 0 to 23"}}));
}

TEST_F(BuiltinGroupTest, ImageMenuAndTrayAnswerNotFound) {
  EXPECT_EQ(harness_->invoke("plugin:image|new", R"({rgba: [], width: 0, height: 0})"),
            json({{"rejected", "Command new not found"}}));
  EXPECT_EQ(harness_->invoke("plugin:menu|new"), json({{"rejected", "Command new not found"}}));
  EXPECT_EQ(harness_->invoke("plugin:tray|get_by_id", R"({id: "main"})"),
            json({{"rejected", "Command get_by_id not found"}}));
}

}  // namespace
}  // namespace qov::test
