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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "desktop/tray_icon.h"
#include "fixtures/child_process.h"
#include "fixtures/private_bus.h"

namespace qov::platform {
namespace {

namespace fs = std::filesystem;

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

// ---- The desktop's side, served by the test in the child process. ----

constexpr char kWatcherXml[] =
    "<node>"
    "  <interface name='org.kde.StatusNotifierWatcher'>"
    "    <method name='RegisterStatusNotifierItem'>"
    "      <arg type='s' name='service' direction='in'/>"
    "    </method>"
    "    <method name='RegisterStatusNotifierHost'>"
    "      <arg type='s' name='service' direction='in'/>"
    "    </method>"
    "    <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "    <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "    <property name='ProtocolVersion' type='i' access='read'/>"
    "    <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "    <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "    <signal name='StatusNotifierHostRegistered'/>"
    "  </interface>"
    "</node>";

// Runs the default main context (where GTK and the indicator live) until done()
// holds, within the wait limit.
template <typename Done>
bool iterate_until(Done done) {
  const auto deadline = test::Clock::now() + test::kWaitLimit;
  // A ticking source, so that the loop wakes up to look at the deadline.
  const guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && test::Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

GObjectPtr<GDBusConnection> connect_to(const char* address) {
  return GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

// A call whose answer needs the main loop of this thread (the item is served here).
VariantPtr call_here(GDBusConnection* connection, const std::string& destination,
                     const std::string& path, const char* interface, const char* method,
                     GVariant* args, const GVariantType* reply_type) {
  struct Answer {
    bool done = false;
    GVariant* reply = nullptr;
  };
  auto answer = std::make_shared<Answer>();
  g_dbus_connection_call(
      connection, destination.c_str(), path.c_str(), interface, method, args, reply_type,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user_data) {
        std::unique_ptr<std::shared_ptr<Answer>> held(
            static_cast<std::shared_ptr<Answer>*>(user_data));
        (*held)->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        (*held)->done = true;
      },
      new std::shared_ptr<Answer>(answer));
  iterate_until([&] { return answer->done; });
  return VariantPtr(answer->reply);
}

class Watcher {
 public:
  explicit Watcher(const char* address) : connection_(connect_to(address)) {
    if (!connection_) return;
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&Watcher::on_call, &Watcher::on_get, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection_.get(), "/StatusNotifierWatcher",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    guint32 code = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &code);
    ready_ = code == 1;
  }
  ~Watcher() {
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  bool ready() const { return ready_; }
  bool registered() const { return !item_service_.empty(); }
  const std::string& item_service() const { return item_service_; }
  const std::string& item_path() const { return item_path_; }
  GDBusConnection* connection() const { return connection_.get(); }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer user_data) {
    auto* self = static_cast<Watcher*>(user_data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // The item names either its object path (on the caller's connection) or a
      // bus name (at the usual path).
      if (service[0] == '/') {
        self->item_service_ = sender;
        self->item_path_ = service;
      } else {
        self->item_service_ = service;
        self->item_path_ = "/StatusNotifierItem";
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer user_data) {
    auto* self = static_cast<Watcher*>(user_data);
    const std::string_view name(property);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    const gchar* items[] = {self->item_service_.c_str(), nullptr};
    return g_variant_new_strv(items, self->registered() ? 1 : 0);
  }

  GObjectPtr<GDBusConnection> connection_;
  GDBusNodeInfo* node_ = nullptr;  // owned
  guint registration_ = 0;
  bool ready_ = false;
  std::string item_service_;
  std::string item_path_;
};

std::string string_property(GVariant* properties, const char* name) {
  const gchar* value = nullptr;
  if (!g_variant_lookup(properties, name, "&s", &value)) return "<absent>";
  return value;
}

struct MenuEntry {
  int id = 0;
  std::string label;
  std::map<std::string, std::string> properties;  // printed values
};

std::vector<MenuEntry> menu_entries(GVariant* layout_reply) {
  std::vector<MenuEntry> entries;
  VariantPtr layout(g_variant_get_child_value(layout_reply, 1));
  VariantPtr children(g_variant_get_child_value(layout.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    VariantPtr boxed(g_variant_get_child_value(children.get(), i));
    VariantPtr child(g_variant_get_variant(boxed.get()));
    MenuEntry entry;
    VariantPtr id(g_variant_get_child_value(child.get(), 0));
    entry.id = g_variant_get_int32(id.get());
    VariantPtr properties(g_variant_get_child_value(child.get(), 1));
    GVariantIter iter;
    g_variant_iter_init(&iter, properties.get());
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      VariantPtr held(value);
      GCharPtr printed(g_variant_print(value, FALSE));
      entry.properties[key] = printed.get();
      if (std::string_view(key) == "label") entry.label = g_variant_get_string(value, nullptr);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Runs in the child process only (see TrayOnTheBus below).
TEST(TrayInChild, DISABLED_ShowsTheItemAndReportsMenuChoices) {
  if (std::getenv(kChildVar) == nullptr) GTEST_SKIP() << "runs as the child of TrayOnTheBus";
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";

  Watcher watcher(address);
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

  ASSERT_TRUE(iterate_until([&] { return watcher.registered(); })) << "the item never registered";

  VariantPtr all =
      call_here(watcher.connection(), watcher.item_service(), watcher.item_path(),
                "org.freedesktop.DBus.Properties", "GetAll",
                g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"));
  ASSERT_TRUE(all);
  VariantPtr properties(g_variant_get_child_value(all.get(), 0));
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
  const gchar* all_properties[] = {nullptr};
  VariantPtr layout = call_here(
      watcher.connection(), watcher.item_service(), menu, "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, all_properties), G_VARIANT_TYPE("(u(ia{sv}av))"));
  ASSERT_TRUE(layout);
  const auto entries = menu_entries(layout.get());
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
    VariantPtr done = call_here(
        watcher.connection(), watcher.item_service(), menu, "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", entries[i].id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    ASSERT_TRUE(done);
    ASSERT_TRUE(iterate_until([&] { return chosen.size() > i; }));
  }
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "quit"}));

  tray->reset();
  EXPECT_FALSE(fs::exists(icon_folder));
}

TEST(TrayOnTheBus, ShowsTheItemAndReportsMenuChoices) {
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
  options.env = test::environment_with({{kChildVar, "1"},
                                        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                        {"XDG_RUNTIME_DIR", runtime.get()},
                                        {"NO_AT_BRIDGE", "1"}});
  test::ChildProcess child(options);
  EXPECT_EQ(child.exit_code(), 0) << "the child's test failed; its output is above";

  // Nothing of the icon is left behind.
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(runtime.get(), ec)) << runtime.get();
  fs::remove_all(runtime.get(), ec);
}

}  // namespace
}  // namespace qov::platform
