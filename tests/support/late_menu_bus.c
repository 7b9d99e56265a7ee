// Preloaded into a test's child process (LD_PRELOAD): the tray menu's server gets its
// session-bus connection only after the first GetLayout asked in this process has
// been answered, so the desktop's first look finds the item registered but its menu
// not served yet. A loaded machine does that now and then (the menu fetches its
// connection through a thread pool of its own accord); here it is certain.
//
// Only the menu library's bus request is held back. One menu per process is enough
// for the tests.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static struct {
  GAsyncReadyCallback bus_ready;  // the menu server's, not called yet
  gpointer bus_ready_data;
  GAsyncResult* bus_result;  // owned once the connection has come
  gboolean layout_answered;
} held;

typedef struct {
  GAsyncReadyCallback callback;
  gpointer user_data;
} Call;

/* Stores the next definition of `symbol` into the function pointer at `slot`
 * (copied, since ISO C has no cast between object and function pointers). */
static void load_next(void* slot, const char* symbol) {
  void* fn = dlsym(RTLD_NEXT, symbol);
  if (!fn) {
    fprintf(stderr, "late_menu_bus: %s not found\n", symbol);
    abort();
  }
  memcpy(slot, &fn, sizeof fn);
}

/* Whether the function at `slot` (a function pointer) lives in the menu library. */
static gboolean from_menu_server(const void* slot) {
  void* address = NULL;
  memcpy(&address, slot, sizeof address);
  Dl_info info;
  return address != NULL && dladdr(address, &info) != 0 && info.dli_fname != NULL &&
         strstr(info.dli_fname, "libdbusmenu-glib") != NULL;
}

static void release_if_due(void) {
  if (held.bus_ready == NULL || held.bus_result == NULL || !held.layout_answered) return;
  GAsyncReadyCallback ready = held.bus_ready;
  GAsyncResult* result = held.bus_result;
  held.bus_ready = NULL;
  held.bus_result = NULL;
  ready(NULL, result, held.bus_ready_data);
  g_object_unref(result);
}

static void on_bus(GObject* source, GAsyncResult* result, gpointer unused) {
  (void)source;
  (void)unused;
  held.bus_result = g_object_ref(result);
  release_if_due();
}

static void on_layout_answered(GObject* source, GAsyncResult* result, gpointer data) {
  Call* call = data;
  if (call->callback != NULL) call->callback(source, result, call->user_data);
  g_free(call);
  held.layout_answered = TRUE;
  release_if_due();
}

void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback,
               gpointer user_data) {
  typedef void (*Fn)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static Fn real;
  if (!real) load_next(&real, "g_bus_get");
  if (!from_menu_server(&callback) || held.bus_ready != NULL || held.layout_answered) {
    real(bus_type, cancellable, callback, user_data);
    return;
  }
  held.bus_ready = callback;
  held.bus_ready_data = user_data;
  real(bus_type, cancellable, on_bus, NULL);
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
  if (held.layout_answered || g_strcmp0(method_name, "GetLayout") != 0) {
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
