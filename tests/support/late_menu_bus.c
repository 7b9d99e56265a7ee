// Preloaded into a test's child process (LD_PRELOAD): the tray menu's server gets its
// session-bus connection only after the first GetLayout asked in this process has
// been answered, so the desktop's first look finds the item registered but its menu
// not served yet. A loaded machine does that now and then (the menu fetches its
// connection through a thread pool of its own accord); here it is certain.
//
// Only the menu library's bus request is held back. One menu per process is enough
// for the tests.

#define _GNU_SOURCE
#include "held_bus.h"

typedef struct {
  GAsyncReadyCallback callback;
  gpointer user_data;
} Call;

static void on_layout_answered(GObject* source, GAsyncResult* result, gpointer data) {
  Call* call = data;
  if (call->callback != NULL) call->callback(source, result, call->user_data);
  g_free(call);
  held_bus_due();
}

void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback,
               gpointer user_data) {
  held_bus_get("libdbusmenu-glib", bus_type, cancellable, callback, user_data);
}

void g_dbus_connection_call(GDBusConnection* connection, const gchar* bus_name,
                            const gchar* object_path, const gchar* interface_name,
                            const gchar* method_name, GVariant* parameters,
                            const GVariantType* reply_type, GDBusCallFlags flags,
                            gint timeout_msec, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer user_data) {
  typedef void (*Fn)(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant*, const GVariantType*, GDBusCallFlags, gint, GCancellable*,
                     GAsyncReadyCallback, gpointer);
  static Fn real;
  if (!real) load_next(&real, "g_dbus_connection_call");
  if (held_bus.due || g_strcmp0(method_name, "GetLayout") != 0) {
    real(connection, bus_name, object_path, interface_name, method_name, parameters, reply_type,
         flags, timeout_msec, cancellable, callback, user_data);
    return;
  }
  Call* call = g_new0(Call, 1);
  call->callback = callback;
  call->user_data = user_data;
  real(connection, bus_name, object_path, interface_name, method_name, parameters, reply_type,
       flags, timeout_msec, cancellable, on_layout_answered, call);
}
