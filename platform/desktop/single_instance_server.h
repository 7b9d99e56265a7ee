#pragma once
// The first instance's side of the hand-over: a thread of its own with its own
// GMainContext, a private connection to the bus, the object serving
// "ExecuteCallback" and the well-known name. Nothing here needs the GTK loop.

#include <gio/gio.h>

#include <atomic>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/gobject_ptr.h"
#include "desktop/single_instance.h"

namespace qov::platform {

struct MainContextDeleter {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using MainContextPtr = std::unique_ptr<GMainContext, MainContextDeleter>;

class SingleInstanceServer {
 public:
  enum class Claim {
    Owned,        // the name is ours; the thread serves until destruction
    Taken,        // another connection owns the name
    Unavailable,  // no usable bus
  };

  struct Result {
    Claim claim = Claim::Unavailable;
    std::unique_ptr<SingleInstanceServer> server;  // set only for Owned
  };

  // Connects, registers the object and asks for the name on the new thread, and
  // returns once the bus has answered. Fails only when the thread cannot start.
  static std::expected<Result, std::string> claim(std::string bus_address, std::string bus_name,
                                                  std::string object_path,
                                                  SecondLaunchHandler handler);

  SingleInstanceServer(const SingleInstanceServer&) = delete;
  SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;
  // Stops serving, answers what is still pending and gives the name back. Must not
  // be called from the handler (it waits for the server thread).
  ~SingleInstanceServer();

 private:
  struct PendingCall;

  SingleInstanceServer(std::string bus_address, std::string bus_name, std::string object_path,
                       SecondLaunchHandler handler);

  // Everything below runs on the server thread.
  void thread_main(std::promise<Claim> claimed);
  Claim connect_and_request_name();
  void tear_down();
  void on_method_call(const gchar* sender, const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation);
  void on_sender_uid(PendingCall& call, GAsyncResult* result);
  void deliver(PendingCall& call);

  static void method_call_trampoline(GDBusConnection* connection, const gchar* sender,
                                     const gchar* object_path, const gchar* interface_name,
                                     const gchar* method_name, GVariant* parameters,
                                     GDBusMethodInvocation* invocation, gpointer user_data);
  static void sender_uid_trampoline(GObject* source, GAsyncResult* result, gpointer user_data);

  const std::string bus_address_;
  const std::string bus_name_;
  const std::string object_path_;
  const SecondLaunchHandler handler_;

  const MainContextPtr context_;  // iterated by the server thread only
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  // Owned and used by the server thread only.
  GObjectPtr<GDBusConnection> connection_;
  GObjectPtr<GCancellable> cancellable_;
  guint registration_id_ = 0;
  int calls_in_flight_ = 0;
};

}  // namespace qov::platform
