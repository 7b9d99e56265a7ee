#pragma once
// Sees to it that the tray item is registered with the desktop's
// StatusNotifierWatcher. GTK main thread only.
//
// The indicator finds the watcher through a name watch and fetches its own
// session-bus connection, both asynchronously. When the watch answers first (a
// thread pool slowed down by load is enough), the indicator has no connection to
// reach the watcher with; it never registers, and never tries again while that
// watcher stays. So this keeps its own watch for the watcher and, when the item has
// not connected a short while after a watcher shows up, registers the item itself
// once the item answers on the bus.

#include <gio/gio.h>

#include <string>

#include "core/gobject_ptr.h"

namespace qov::platform {

class TrayRegistration {
 public:
  // connection: the session bus, which the indicator uses too. indicator: the
  // AppIndicator, read for its "connected" property. Both are borrowed and must
  // outlive this. item_path: where the indicator serves the item; item_id: its Id.
  TrayRegistration(GDBusConnection* connection, GObject* indicator, std::string item_path,
                   std::string item_id);
  ~TrayRegistration();
  TrayRegistration(const TrayRegistration&) = delete;
  TrayRegistration& operator=(const TrayRegistration&) = delete;

 private:
  void on_watcher_appeared();
  void on_watcher_vanished();
  void stop_checking();
  void schedule_check();
  void check();
  void on_item_id(GVariant* reply);

  static void appeared_trampoline(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void vanished_trampoline(GDBusConnection*, const gchar*, gpointer self);
  static gboolean check_trampoline(gpointer self);
  static void item_id_trampoline(GObject* source, GAsyncResult* result, gpointer self);
  static void registered_trampoline(GObject* source, GAsyncResult* result, gpointer self);

  GDBusConnection* connection_;  // borrowed: the tray holds it
  GObject* indicator_;           // borrowed: the tray holds it
  const std::string item_path_;
  const std::string item_id_;
  guint watch_ = 0;
  guint check_source_ = 0;  // a pending check on the main context, or 0
  int checks_left_ = 0;
  // Cancels the calls made for the watcher's current appearance; their callbacks
  // then touch nothing of this.
  GObjectPtr<GCancellable> cancellable_;
};

// Where libayatana-appindicator serves the item of an indicator with this id.
std::string indicator_item_path(const std::string& id);

}  // namespace qov::platform
