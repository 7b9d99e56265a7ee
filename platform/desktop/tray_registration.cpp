#include "desktop/tray_registration.h"

#include <utility>

namespace qov::platform {
namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
// The indicator normally registers within a few bus round trips of the watcher
// showing up; after this long without a watcher proxy it has missed its chance.
constexpr guint kGraceMs = 2'000;
// How often to look again for an item that is not served yet (its connection still
// on the way), a grace apart, before giving up on this appearance of the watcher.
constexpr int kChecks = 15;
constexpr int kCallTimeoutMs = 10'000;

bool cancelled(const ErrorOut& error) {
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

std::string indicator_item_path(const std::string& id) {
  // The indicator names the object after its id, every byte but [A-Za-z0-9] as '_'.
  std::string path = "/org/ayatana/NotificationItem/";
  for (const char c : id) path += g_ascii_isalnum(c) ? c : '_';
  return path;
}

TrayRegistration::TrayRegistration(GDBusConnection* connection, GObject* indicator,
                                   std::string item_path, std::string item_id)
    : connection_(connection),
      indicator_(indicator),
      item_path_(std::move(item_path)),
      item_id_(std::move(item_id)) {
  watch_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &appeared_trampoline, &vanished_trampoline, this,
                                          nullptr);
}

TrayRegistration::~TrayRegistration() {
  // No handler runs once the watch is gone.
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  stop_checking();
}

void TrayRegistration::on_watcher_appeared() {
  stop_checking();
  cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  checks_left_ = kChecks;
  schedule_check();
}

void TrayRegistration::on_watcher_vanished() { stop_checking(); }

void TrayRegistration::stop_checking() {
  if (check_source_ != 0) g_source_remove(check_source_);
  check_source_ = 0;
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  cancellable_ = nullptr;
}

void TrayRegistration::schedule_check() {
  check_source_ = g_timeout_add(kGraceMs, &check_trampoline, this);
}

void TrayRegistration::check() {
  check_source_ = 0;
  // Connected: the indicator holds a proxy of the watcher and registers by itself.
  gboolean connected = FALSE;
  g_object_get(indicator_, "connected", &connected, nullptr);
  if (connected) return;
  // Registering is only sound for an item the watcher can read, so ask the item for
  // its Id first, through the bus as the desktop would.
  const gchar* self_name = g_dbus_connection_get_unique_name(connection_);
  if (self_name == nullptr) return;
  g_dbus_connection_call(connection_, self_name, item_path_.c_str(),
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kItemInterface, "Id"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
                         &item_id_trampoline, this);
}

void TrayRegistration::on_item_id(GVariant* reply) {
  if (reply != nullptr) {
    VariantPtr boxed(g_variant_get_child_value(reply, 0));
    VariantPtr id(g_variant_get_variant(boxed.get()));
    if (g_variant_is_of_type(id.get(), G_VARIANT_TYPE_STRING) &&
        item_id_ == g_variant_get_string(id.get(), nullptr)) {
      // As the indicator would: the path, on this connection.
      g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherName,
                             "RegisterStatusNotifierItem",
                             g_variant_new("(s)", item_path_.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
                             &registered_trampoline, this);
      return;
    }
  }
  // Not served yet: the indicator's own connection is still on its way.
  if (--checks_left_ > 0) schedule_check();
}

void TrayRegistration::appeared_trampoline(GDBusConnection*, const gchar*, const gchar*,
                                           gpointer self) {
  try {
    static_cast<TrayRegistration*>(self)->on_watcher_appeared();
  } catch (...) {
    // Only allocation can fail here; the item then stays as the indicator left it.
  }
}

void TrayRegistration::vanished_trampoline(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<TrayRegistration*>(self)->on_watcher_vanished();
}

gboolean TrayRegistration::check_trampoline(gpointer self) {
  try {
    static_cast<TrayRegistration*>(self)->check();
  } catch (...) {
    // As above.
  }
  return G_SOURCE_REMOVE;
}

void TrayRegistration::item_id_trampoline(GObject* source, GAsyncResult* result, gpointer self) {
  ErrorOut error;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // Cancelled: the holder may be gone.
  if (cancelled(error)) return;
  try {
    static_cast<TrayRegistration*>(self)->on_item_id(reply.get());
  } catch (...) {
    // As above.
  }
}

void TrayRegistration::registered_trampoline(GObject* source, GAsyncResult* result, gpointer) {
  // A watcher that refuses the item is the desktop's choice; nothing is left to do.
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
}

}  // namespace qov::platform
