#pragma once
// The desktop's side of a tray icon, for tests: a minimal
// org.kde.StatusNotifierWatcher that tray items register with, and a reader of an
// item's com.canonical.dbusmenu menu that can also choose its entries.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/gobject_ptr.h"
#include "waiting.h"

namespace qov::test {

// Where a registered item is served.
struct TrayItem {
  std::string service;  // a bus name
  std::string path;     // its object path
};

class StatusNotifierWatcher {
 public:
  enum class Serving {
    // On the thread-default main context of the constructing thread, which the
    // test runs itself (as a GTK test does).
    OnThisThread,
    // On a thread of its own with its own main context, so that it answers while
    // the test's thread only waits.
    OnItsOwnThread,
  };

  // Connects to the bus at address and owns "org.kde.StatusNotifierWatcher" there;
  // see ready().
  StatusNotifierWatcher(const std::string& address, Serving serving);
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  // Whether it serves and owns the watcher's name.
  bool ready() const { return ready_; }
  // The item registered last, if any.
  std::optional<TrayItem> item() const;
  // Waits for an item to register. OnThisThread, only from the constructing
  // thread, whose main context it runs meanwhile.
  std::optional<TrayItem> wait_for_item(std::chrono::milliseconds timeout = kWaitLimit);
  // The watcher's own connection, usable from any thread for calls to the item.
  GDBusConnection* connection() const { return connection_.get(); }

 private:
  struct NodeInfoDeleter {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
  };

  void start(const std::string& address);
  void stop();
  void serve_on_own_thread(const std::string& address);
  void on_call(const gchar* sender, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation);
  GVariant* on_get(const gchar* property);

  static void call_trampoline(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* get_trampoline(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer self);

  const Serving serving_;
  platform::GObjectPtr<GDBusConnection> connection_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter> node_;
  guint registration_ = 0;
  bool ready_ = false;  // written before the constructor returns

  // Only OnItsOwnThread: the serving thread, its context and loop (owned).
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool started_ = false;  // guarded by mutex_

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<TrayItem> item_;  // guarded by mutex_
};

// One top-level entry of a dbusmenu layout.
struct MenuEntry {
  int id = 0;
  std::string label;
  std::map<std::string, std::string> properties;  // printed values
};

// The item's org.kde.StatusNotifierItem properties (a{sv}); null when the call
// fails.
platform::VariantPtr item_properties(GDBusConnection* connection, const TrayItem& item);

// The reply of GetLayout for the whole menu with all properties; null when the
// call fails.
platform::VariantPtr menu_layout(GDBusConnection* connection, const std::string& service,
                                 const std::string& menu_path);

// The top-level entries of a GetLayout reply.
std::vector<MenuEntry> menu_entries(GVariant* layout_reply);

// An item's menu as the desktop finds it: through the item's "Menu" property.
struct TrayMenu {
  std::string service;
  std::string path;
  std::vector<MenuEntry> entries;
};
std::optional<TrayMenu> read_tray_menu(GDBusConnection* connection, const TrayItem& item);

// Sends the "clicked" event for an entry, as a desktop does when the user chooses
// it; true when the menu acknowledged it.
bool click_menu_entry(GDBusConnection* connection, const std::string& service,
                      const std::string& menu_path, int id);

}  // namespace qov::test
