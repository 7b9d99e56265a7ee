// Preloaded into a test's child process (LD_PRELOAD): the tray indicator's own
// session-bus connection is handed to it only after its watch for the desktop's
// StatusNotifierWatcher has answered. That is the order a loaded machine produces now
// and then (the connection comes back through a thread pool, the watch through the
// bus), made certain, so that a test can show what the tray does then.
//
// Only calls made by the indicator library are held back; everything else passes
// straight through. One indicator per process is enough for the tests.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static struct {
  GAsyncReadyCallback bus_ready;  // the indicator's, not called yet
  gpointer bus_ready_data;
  GAsyncResult* bus_result;  // owned once the connection has come
  gboolean watch_answered;
  GBusNameAppearedCallback appeared;
  GBusNameVanishedCallback vanished;
} held;

/* Stores the next definition of `symbol` into the function pointer at `slot`
 * (copied, since ISO C has no cast between object and function pointers). */
static void load_next(void* slot, const char* symbol) {
  void* fn = dlsym(RTLD_NEXT, symbol);
  if (!fn) {
    fprintf(stderr, "late_indicator_bus: %s not found\n", symbol);
    abort();
  }
  memcpy(slot, &fn, sizeof fn);
}

/* Whether the function at `slot` (a function pointer) lives in the indicator library. */
static gboolean from_indicator(const void* slot) {
  void* address = NULL;
  memcpy(&address, slot, sizeof address);
  Dl_info info;
  return address != NULL && dladdr(address, &info) != 0 && info.dli_fname != NULL &&
         strstr(info.dli_fname, "appindicator") != NULL;
}

static void release_if_due(void) {
  if (held.bus_ready == NULL || held.bus_result == NULL || !held.watch_answered) return;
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

static void on_appeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                        gpointer user_data) {
  held.appeared(connection, name, owner, user_data);
  held.watch_answered = TRUE;
  release_if_due();
}

static void on_vanished(GDBusConnection* connection, const gchar* name, gpointer user_data) {
  held.vanished(connection, name, user_data);
  held.watch_answered = TRUE;
  release_if_due();
}

void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback,
               gpointer user_data) {
  typedef void (*Fn)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static Fn real;
  if (!real) load_next(&real, "g_bus_get");
  if (!from_indicator(&callback) || held.bus_ready != NULL) {
    real(bus_type, cancellable, callback, user_data);
    return;
  }
  held.bus_ready = callback;
  held.bus_ready_data = user_data;
  real(bus_type, cancellable, on_bus, NULL);
}

guint g_bus_watch_name(GBusType bus_type, const gchar* name, GBusNameWatcherFlags flags,
                       GBusNameAppearedCallback name_appeared_handler,
                       GBusNameVanishedCallback name_vanished_handler, gpointer user_data,
                       GDestroyNotify user_data_free_func) {
  typedef guint (*Fn)(GBusType, const gchar*, GBusNameWatcherFlags, GBusNameAppearedCallback,
                      GBusNameVanishedCallback, gpointer, GDestroyNotify);
  static Fn real;
  if (!real) load_next(&real, "g_bus_watch_name");
  if (name_appeared_handler == NULL || name_vanished_handler == NULL ||
      !from_indicator(&name_appeared_handler) || held.appeared != NULL) {
    return real(bus_type, name, flags, name_appeared_handler, name_vanished_handler, user_data,
                user_data_free_func);
  }
  held.appeared = name_appeared_handler;
  held.vanished = name_vanished_handler;
  return real(bus_type, name, flags, on_appeared, on_vanished, user_data, user_data_free_func);
}
