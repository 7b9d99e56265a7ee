#include "status_notifier_watcher.h"

#include <string_view>

#include "bus_calls.h"

namespace qov::test {

using platform::GCharPtr;
using platform::VariantPtr;

namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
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

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

StatusNotifierWatcher::StatusNotifierWatcher(const std::string& address, Serving serving)
    : serving_(serving) {
  if (serving == Serving::OnThisThread) {
    start(address);
    return;
  }
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread(&StatusNotifierWatcher::serve_on_own_thread, this, address);
  // The name is owned (or not) before the test goes on.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return started_; });
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
  if (!thread_.joinable()) {
    stop();
    return;
  }
  // Quitting from within the loop: a quit before the loop runs would be lost.
  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, quit_loop, loop_, nullptr);
  g_source_attach(idle, context_);
  g_source_unref(idle);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void StatusNotifierWatcher::serve_on_own_thread(const std::string& address) {
  // Calls to objects registered now are dispatched in this context.
  g_main_context_push_thread_default(context_);
  start(address);
  const bool serve = ready_;
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  changed_.notify_all();
  if (serve) g_main_loop_run(loop_);
  stop();
  g_main_context_pop_thread_default(context_);
}

void StatusNotifierWatcher::start(const std::string& address) {
  connection_ = connect_to_bus(address);
  if (!connection_) return;
  node_.reset(g_dbus_node_info_new_for_xml(kWatcherXml, nullptr));
  static const GDBusInterfaceVTable vtable = {&call_trampoline, &get_trampoline, nullptr, {}};
  registration_ = g_dbus_connection_register_object(connection_.get(), "/StatusNotifierWatcher",
                                                    node_->interfaces[0], &vtable, this, nullptr,
                                                    nullptr);
  // Flag 4: do not queue; a name that someone else holds is a failure.
  VariantPtr reply(g_dbus_connection_call_sync(
      connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kWatcherName, 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  guint32 code = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &code);
  ready_ = registration_ != 0 && code == 1;
}

void StatusNotifierWatcher::stop() {
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
  registration_ = 0;
  // Released on the thread that served it.
  connection_ = nullptr;
}

std::optional<TrayItem> StatusNotifierWatcher::item() const {
  std::lock_guard lock(mutex_);
  return item_;
}

std::optional<TrayItem> StatusNotifierWatcher::wait_for_item(std::chrono::milliseconds timeout) {
  if (serving_ == Serving::OnThisThread) {
    iterate_until([&] { return item().has_value(); }, timeout);
    return item();
  }
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return item_.has_value(); });
  return item_;
}

void StatusNotifierWatcher::on_call(const gchar* sender, const gchar* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation) {
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // The item names either its object path (on the caller's connection) or a bus
    // name (at the usual path).
    TrayItem item = service[0] == '/' ? TrayItem{sender, service}
                                      : TrayItem{service, "/StatusNotifierItem"};
    {
      std::lock_guard lock(mutex_);
      item_ = std::move(item);
    }
    changed_.notify_all();
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierWatcher::on_get(const gchar* property) {
  const std::string_view name(property);
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  const auto registered = item();
  const gchar* items[] = {registered ? registered->service.c_str() : nullptr, nullptr};
  return g_variant_new_strv(items, registered ? 1 : 0);
}

void StatusNotifierWatcher::call_trampoline(GDBusConnection*, const gchar* sender, const gchar*,
                                            const gchar*, const gchar* method, GVariant* parameters,
                                            GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<StatusNotifierWatcher*>(self)->on_call(sender, method, parameters, invocation);
}

GVariant* StatusNotifierWatcher::get_trampoline(GDBusConnection*, const gchar*, const gchar*,
                                                const gchar*, const gchar* property, GError**,
                                                gpointer self) {
  return static_cast<StatusNotifierWatcher*>(self)->on_get(property);
}

// ---- The item's menu. ----

VariantPtr item_properties(GDBusConnection* connection, const TrayItem& item) {
  VariantPtr all = call_and_wait(connection, item.service, item.path,
                                 "org.freedesktop.DBus.Properties", "GetAll",
                                 g_variant_new("(s)", "org.kde.StatusNotifierItem"),
                                 G_VARIANT_TYPE("(a{sv})"));
  if (!all) return nullptr;
  return VariantPtr(g_variant_get_child_value(all.get(), 0));
}

VariantPtr menu_layout(GDBusConnection* connection, const std::string& service,
                       const std::string& menu_path) {
  const auto get_layout = [&] {
    const gchar* all_properties[] = {nullptr};
    return call_and_wait(connection, service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, all_properties),
                         G_VARIANT_TYPE("(u(ia{sv}av))"));
  };
  // The menu gets a bus connection of its own and may be served only after the item
  // has registered; it says LayoutUpdated once it is, and a desktop asks again then.
  // Listening starts before the first question, so the signal cannot slip past.
  bool updated = false;
  const guint subscription = g_dbus_connection_signal_subscribe(
      connection, service.c_str(), "com.canonical.dbusmenu", "LayoutUpdated", menu_path.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer flag) { *static_cast<bool*>(flag) = true; },
      &updated, nullptr);
  VariantPtr layout = get_layout();
  if (!layout && iterate_until([&] { return updated; })) layout = get_layout();
  g_dbus_connection_signal_unsubscribe(connection, subscription);
  return layout;
}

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

std::optional<TrayMenu> read_tray_menu(GDBusConnection* connection, const TrayItem& item) {
  VariantPtr properties = item_properties(connection, item);
  const gchar* path = nullptr;
  if (!properties || !g_variant_lookup(properties.get(), "Menu", "&o", &path)) return std::nullopt;
  TrayMenu menu{item.service, path, {}};
  VariantPtr layout = menu_layout(connection, menu.service, menu.path);
  if (!layout) return std::nullopt;
  menu.entries = menu_entries(layout.get());
  return menu;
}

bool click_menu_entry(GDBusConnection* connection, const std::string& service,
                      const std::string& menu_path, int id) {
  VariantPtr done = call_and_wait(
      connection, service, menu_path, "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  return done != nullptr;
}

}  // namespace qov::test
