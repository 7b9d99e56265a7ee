// The tray icon as the desktop sees it. The GUI part runs in a child process of its
// own (this binary again, on a private bus), because the indicator talks over the
// process's shared session-bus connection, which must point at that bus from the
// start. The test serves a minimal StatusNotifierWatcher itself, reads the item's
// properties back and chooses menu entries through the exported dbusmenu.

#include "desktop/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus_calls.h"
#include "child_process.h"
#include "core/gobject_ptr.h"
#include "desktop/tray_icon.h"
#include "private_bus.h"
#include "status_notifier_watcher.h"

namespace qov::platform {
namespace {

namespace fs = std::filesystem;
using test::iterate_until;

constexpr char kChildVar[] = "QOV_TEST_TRAY_CHILD";
constexpr char kOpenText[] = "Mở QOV Connect";
constexpr char kQuitText[] = "Thoát QOV Connect (tắt cả QOV Helper)";

std::vector<std::uint8_t> test_pixels(int width, int height) {
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgba.push_back(static_cast<std::uint8_t>(x * 8));
      rgba.push_back(static_cast<std::uint8_t>(y * 8));
      rgba.push_back(static_cast<std::uint8_t>(0x40 + x + y));
      rgba.push_back(static_cast<std::uint8_t>(x == 0 ? 0x80 : 0xff));
    }
  }
  return rgba;
}

// The pixels of a PNG as RGBA rows without padding, or empty when it does not load.
std::vector<std::uint8_t> decode_png(const std::string& file, int* width, int* height) {
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(file.c_str(), nullptr));
  if (!pixbuf || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) return {};
  *width = gdk_pixbuf_get_width(pixbuf.get());
  *height = gdk_pixbuf_get_height(pixbuf.get());
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf.get());
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < *height; ++y) {
    const guint8* row = data + static_cast<std::size_t>(y) * stride;
    rgba.insert(rgba.end(), row, row + static_cast<std::size_t>(*width) * 4);
  }
  return rgba;
}

TEST(TrayIcon, PixelsMustMatchTheSize) {
  const auto rgba = test_pixels(32, 32);
  EXPECT_TRUE(valid_tray_icon(rgba, 32, 32));
  EXPECT_FALSE(valid_tray_icon({}, 32, 32));
  EXPECT_FALSE(valid_tray_icon(rgba, 32, 31));
  EXPECT_FALSE(valid_tray_icon(rgba, 0, 32));
  EXPECT_FALSE(valid_tray_icon(rgba, -32, -32));
  EXPECT_FALSE(valid_tray_icon(std::span(rgba).first(rgba.size() - 1), 32, 32));
}

TEST(TrayIcon, AnInvalidIconIsRefusedBeforeAnythingIsShown) {
  const auto rgba = test_pixels(32, 32);
  TrayOptions options;
  options.id = "qov";
  options.width = 32;
  options.height = 32;
  auto empty = Tray::create(options);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "invalid icon: icon");

  options.rgba = rgba;
  options.height = 16;
  auto mismatch = Tray::create(options);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "invalid icon: icon");
}

TEST(TrayIcon, IconsAreWrittenAsPngInAPrivateFolderThatGoesAway) {
  const auto rgba = test_pixels(32, 32);
  std::string folder;
  {
    auto icons = TrayIconFolder::create("qov");
    ASSERT_TRUE(icons) << icons.error();
    folder = (*icons)->path();
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto first = (*icons)->write(rgba, 32, 32);
    auto second = (*icons)->write(rgba, 32, 32);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(first->name, second->name);  // the desktop reloads a new name
    EXPECT_EQ(first->file, folder + "/" + first->name + ".png");

    int width = 0;
    int height = 0;
    EXPECT_EQ(decode_png(first->file, &width, &height), rgba);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);

    auto bad = (*icons)->write(rgba, 16, 16);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid icon: icon");
  }
  EXPECT_FALSE(fs::exists(folder));
}

std::string string_property(GVariant* properties, const char* name) {
  const gchar* value = nullptr;
  if (!g_variant_lookup(properties, name, "&s", &value)) return "<absent>";
  return value;
}

// Runs in the child process only (see TrayOnTheBus below).
TEST(TrayInChild, DISABLED_ShowsTheItemAndReportsMenuChoices) {
  if (std::getenv(kChildVar) == nullptr) GTEST_SKIP() << "runs as the child of TrayOnTheBus";
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";

  // Served on this thread, where the indicator lives too: every wait below runs
  // this thread's main loop.
  test::StatusNotifierWatcher watcher(address, test::StatusNotifierWatcher::Serving::OnThisThread);
  ASSERT_TRUE(watcher.ready());

  const auto rgba = test_pixels(32, 32);
  std::vector<std::string> chosen;
  TrayOptions options;
  options.id = "qov";
  options.rgba = rgba;
  options.width = 32;
  options.height = 32;
  options.tooltip = "QOV Connect";
  options.menu = {{"open", kOpenText}, {"quit", kQuitText}};
  options.menu_on_left_click = false;
  options.on_menu_event = [&](std::string_view id) { chosen.emplace_back(id); };
  auto tray = Tray::create(options);
  ASSERT_TRUE(tray) << tray.error();
  const std::string icon_folder = fs::path((*tray)->icon_file()).parent_path();

  const auto item = watcher.wait_for_item();
  ASSERT_TRUE(item) << "the item never registered";

  VariantPtr properties = test::item_properties(watcher.connection(), *item);
  ASSERT_TRUE(properties);
  EXPECT_EQ(string_property(properties.get(), "Id"), "qov");
  EXPECT_EQ(string_property(properties.get(), "Title"), "QOV Connect");
  EXPECT_EQ(string_property(properties.get(), "IconAccessibleDesc"), "QOV Connect");
  EXPECT_EQ(string_property(properties.get(), "Status"), "Active");
  const std::string theme_path = string_property(properties.get(), "IconThemePath");
  const std::string icon_name = string_property(properties.get(), "IconName");
  EXPECT_EQ(theme_path, icon_folder);
  const std::string icon_file = theme_path + "/" + icon_name + ".png";
  EXPECT_EQ(icon_file, (*tray)->icon_file());
  int width = 0;
  int height = 0;
  EXPECT_EQ(decode_png(icon_file, &width, &height), rgba);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);

  // The menu, as the desktop reads it.
  const gchar* menu_path = nullptr;
  ASSERT_TRUE(g_variant_lookup(properties.get(), "Menu", "&o", &menu_path));
  const std::string menu(menu_path);
  VariantPtr layout = test::menu_layout(watcher.connection(), item->service, menu);
  ASSERT_TRUE(layout);
  const auto entries = test::menu_entries(layout.get());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, kOpenText);
  EXPECT_EQ(entries[1].label, kQuitText);
  for (const auto& entry : entries) {
    // Enabled (absent means true), not a separator, no shortcut.
    EXPECT_NE(entry.properties.count("enabled") ? entry.properties.at("enabled") : "true", "false");
    EXPECT_EQ(entry.properties.count("type"), 0u) << entry.label;
    EXPECT_EQ(entry.properties.count("shortcut"), 0u) << entry.label;
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_TRUE(test::click_menu_entry(watcher.connection(), item->service, menu, entries[i].id));
    ASSERT_TRUE(iterate_until([&] { return chosen.size() > i; }));
  }
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "quit"}));

  tray->reset();
  EXPECT_FALSE(fs::exists(icon_folder));
}

// Runs TrayInChild in a child process on a private bus, with these additions to its
// environment, and checks that it passed and left nothing behind. Skips without a
// display.
void run_tray_child(const std::vector<std::pair<std::string, std::optional<std::string>>>& extra_env) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display (xvfb-run)";
  test::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  GCharPtr runtime(g_dir_make_tmp("qov-tray-XXXXXX", nullptr));
  ASSERT_TRUE(runtime);

  test::ChildOptions options;
  options.argv = {test::self_executable(),
                  "--gtest_filter=TrayInChild.DISABLED_ShowsTheItemAndReportsMenuChoices",
                  "--gtest_also_run_disabled_tests"};
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {kChildVar, "1"},
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"XDG_RUNTIME_DIR", runtime.get()},
      {"NO_AT_BRIDGE", "1"}};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  options.env = test::environment_with(env);
  test::ChildProcess child(options);
  // Longer than any single wait of the child, so that a failing child reports why
  // itself rather than being cut off.
  const auto status = child.wait_for(2 * test::kWaitLimit);
  EXPECT_TRUE(status) << "the child still runs; its output is above";
  EXPECT_TRUE(status && status->exited && status->code == 0)
      << "the child's test failed; its output is above";
  child.kill_now();

  // Nothing of the icon is left behind.
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(runtime.get(), ec)) << runtime.get();
  fs::remove_all(runtime.get(), ec);
}

TEST(TrayOnTheBus, ShowsTheItemAndReportsMenuChoices) {
  run_tray_child({});
}

// The indicator finds the desktop's watcher through a name watch and gets its own
// bus connection separately; on a loaded machine the watch can answer first. The
// item must reach the watcher all the same.
TEST(TrayOnTheBus, RegistersWhenTheIndicatorsBusComesAfterTheWatcher) {
  run_tray_child({{"LD_PRELOAD", QOV_LATE_INDICATOR_BUS}});
}

// The menu gets a bus connection of its own, which may come after the item has
// registered; the desktop's first look then finds no menu yet. Read as a desktop
// reads it, the menu is there all the same.
TEST(TrayOnTheBus, ReadsTheMenuWhenItIsServedAfterTheItem) {
  run_tray_child({{"LD_PRELOAD", QOV_LATE_MENU_BUS}});
}

}  // namespace
}  // namespace qov::platform
