// Preloaded into a test's child process (LD_PRELOAD): the tray indicator's own
// session-bus connection is handed to it only after its watch for the desktop's
// StatusNotifierWatcher has answered. That is the order a loaded machine produces now
// and then (the connection comes back through a thread pool, the watch through the
// bus), made certain, so that a test can show what the tray does then.
//
// Only calls made by the indicator library are held back; everything else passes
// straight through. One indicator per process is enough for the tests.

#define _GNU_SOURCE
#include "held_bus.h"

static const char kLibrary[] = "appindicator";

static struct {
  GBusNameAppearedCallback appeared;
  GBusNameVanishedCallback vanished;
} watch;

static void on_appeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                        gpointer user_data) {
  watch.appeared(connection, name, owner, user_data);
  held_bus_due();
}

static void on_vanished(GDBusConnection* connection, const gchar* name, gpointer user_data) {
  watch.vanished(connection, name, user_data);
  held_bus_due();
}

void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback,
               gpointer user_data) {
  held_bus_get(kLibrary, bus_type, cancellable, callback, user_data);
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
      !from_library(&name_appeared_handler, kLibrary) || watch.appeared != NULL) {
    return real(bus_type, name, flags, name_appeared_handler, name_vanished_handler, user_data,
                user_data_free_func);
  }
  watch.appeared = name_appeared_handler;
  watch.vanished = name_vanished_handler;
  return real(bus_type, name, flags, on_appeared, on_vanished, user_data, user_data_free_func);
}
