#include "desktop/single_instance_server.h"

#include <unistd.h>

#include <cstring>
#include <system_error>
#include <utility>

#include "core/fatal.h"
#include "desktop/single_instance_protocol.h"

namespace qov::platform {
namespace {

struct NodeInfoDeleter {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter>;

constexpr guint32 kRequestNameDoNotQueue = 0x4;
constexpr guint32 kRequestNamePrimaryOwner = 1;
constexpr guint32 kRequestNameAlreadyOwner = 4;

constexpr const char* kErrorFailed = "org.freedesktop.DBus.Error.Failed";
constexpr const char* kErrorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kErrorUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";

SecondLaunch launch_from_variant(GVariant* parameters) {
  SecondLaunch launch;
  VariantPtr argv(g_variant_get_child_value(parameters, 0));
  const gsize count = g_variant_n_children(argv.get());
  launch.argv.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    gsize length = 0;
    VariantPtr item(g_variant_get_child_value(argv.get(), i));
    const gchar* text = g_variant_get_string(item.get(), &length);
    launch.argv.emplace_back(text, length);
  }
  gsize length = 0;
  VariantPtr cwd(g_variant_get_child_value(parameters, 1));
  const gchar* text = g_variant_get_string(cwd.get(), &length);
  launch.cwd.assign(text, length);
  return launch;
}

}  // namespace

// One call of ExecuteCallback between its arrival and its answer. Whatever path the
// call takes, it is answered exactly once: a call dropped without an answer gets a
// generic error, so the later launch never waits for its time-out.
struct SingleInstanceServer::PendingCall {
  explicit PendingCall(GDBusMethodInvocation* owned) : invocation(owned) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { fail(kErrorFailed, "the call was dropped"); }

  void succeed() {
    if (invocation)
      g_dbus_method_invocation_return_value(std::exchange(invocation, nullptr), nullptr);
  }
  void fail(const char* error_name, const char* message) {
    if (invocation) {
      g_dbus_method_invocation_return_dbus_error(std::exchange(invocation, nullptr), error_name,
                                                 message);
    }
  }

  GDBusMethodInvocation* invocation;  // owned until answered
  SingleInstanceServer* server = nullptr;
  SecondLaunch launch;
};

SingleInstanceServer::SingleInstanceServer(std::string bus_address, std::string bus_name,
                                           std::string object_path, SecondLaunchHandler handler)
    : bus_address_(std::move(bus_address)),
      bus_name_(std::move(bus_name)),
      object_path_(std::move(object_path)),
      handler_(std::move(handler)),
      context_(g_main_context_new()) {}

std::expected<SingleInstanceServer::Result, std::string> SingleInstanceServer::claim(
    std::string bus_address, std::string bus_name, std::string object_path,
    SecondLaunchHandler handler) {
  std::unique_ptr<SingleInstanceServer> server(new SingleInstanceServer(
      std::move(bus_address), std::move(bus_name), std::move(object_path), std::move(handler)));
  std::promise<Claim> claimed;
  std::future<Claim> answer = claimed.get_future();
  try {
    server->thread_ = std::thread([self = server.get(), promise = std::move(claimed)]() mutable {
      self->thread_main(std::move(promise));
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("failed to spawn thread: ") + e.what());
  }
  const Claim claim = answer.get();
  if (claim != Claim::Owned) return Result{claim, nullptr};  // joins the ending thread
  return Result{claim, std::move(server)};
}

SingleInstanceServer::~SingleInstanceServer() {
  stopping_.store(true);
  // The wake-up is remembered by the context, so it also works before the loop sleeps.
  g_main_context_wakeup(context_.get());
  if (thread_.joinable()) thread_.join();
}

void SingleInstanceServer::thread_main(std::promise<Claim> claimed) {
  set_thread_name("single-instance");
  g_main_context_push_thread_default(context_.get());
  const Claim claim = connect_and_request_name();
  claimed.set_value(claim);
  if (claim == Claim::Owned) {
    while (!stopping_.load()) g_main_context_iteration(context_.get(), TRUE);
  }
  tear_down();
  g_main_context_pop_thread_default(context_.get());
}

SingleInstanceServer::Claim SingleInstanceServer::connect_and_request_name() {
  ErrorOut error;
  connection_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection_) return Claim::Unavailable;
  cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());

  // Registered before the name is asked for, so that a call can never find the name
  // owned but the method missing. The context pushed above is where calls arrive.
  NodeInfoPtr node(g_dbus_node_info_new_for_xml(kSingleInstanceIntrospection, nullptr));
  if (!node || !node->interfaces || !node->interfaces[0]) return Claim::Unavailable;
  static const GDBusInterfaceVTable vtable = {
      &SingleInstanceServer::method_call_trampoline, nullptr, nullptr, {}};
  registration_id_ =
      g_dbus_connection_register_object(connection_.get(), object_path_.c_str(),
                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
  if (registration_id_ == 0) return Claim::Unavailable;

  VariantPtr reply(g_dbus_connection_call_sync(
      connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", bus_name_.c_str(), kRequestNameDoNotQueue),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) return Claim::Unavailable;
  guint32 code = 0;
  g_variant_get(reply.get(), "(u)", &code);
  if (code == kRequestNamePrimaryOwner || code == kRequestNameAlreadyOwner) return Claim::Owned;
  return Claim::Taken;
}

void SingleInstanceServer::tear_down() {
  // Outstanding caller checks finish (as cancelled) on this context; their calls are
  // answered with an error as their PendingCall goes away.
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  while (calls_in_flight_ > 0) g_main_context_iteration(context_.get(), TRUE);
  if (registration_id_ != 0) {
    g_dbus_connection_unregister_object(connection_.get(), registration_id_);
    registration_id_ = 0;
  }
  // Closing the connection gives the name back to the bus at once.
  if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  connection_ = nullptr;
  cancellable_ = nullptr;
  // Sources the connection left on this context are released here, on its thread.
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
}

void SingleInstanceServer::method_call_trampoline(GDBusConnection*, const gchar* sender,
                                                  const gchar*, const gchar*,
                                                  const gchar* method_name, GVariant* parameters,
                                                  GDBusMethodInvocation* invocation,
                                                  gpointer user_data) {
  try {
    static_cast<SingleInstanceServer*>(user_data)->on_method_call(sender, method_name, parameters,
                                                                  invocation);
  } catch (...) {
    // Only allocation can throw here; the PendingCall has answered the call if it existed.
  }
}

void SingleInstanceServer::on_method_call(const gchar* sender, const gchar* method,
                                          GVariant* parameters, GDBusMethodInvocation* invocation) {
  auto call = std::make_unique<PendingCall>(invocation);
  // GDBus has already checked the method and its signature against the
  // introspection data; these checks only keep the code below honest.
  if (std::strcmp(method, kSingleInstanceMethod) != 0) {
    call->fail(kErrorUnknownMethod, "unknown method");
    return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
    call->fail(kErrorInvalidArgs, "expected (as argv, s cwd)");
    return;
  }
  if (sender == nullptr) {
    call->fail(kErrorAccessDenied, "the caller is unknown");
    return;
  }
  call->launch = launch_from_variant(parameters);
  call->server = this;

  // The session bus is per user, but a bus can be configured to admit others; only
  // a launch by the same user may drive this instance.
  g_dbus_connection_call(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixUser",
                         g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                         &SingleInstanceServer::sender_uid_trampoline, call.get());
  (void)call.release();  // owned by the pending bus call now
  ++calls_in_flight_;
}

void SingleInstanceServer::sender_uid_trampoline(GObject*, GAsyncResult* result,
                                                 gpointer user_data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(user_data));
  SingleInstanceServer* server = call->server;
  try {
    server->on_sender_uid(*call, result);
  } catch (...) {
    call->fail(kErrorFailed, "the instance could not take the call");
  }
  --server->calls_in_flight_;
}

void SingleInstanceServer::on_sender_uid(PendingCall& call, GAsyncResult* result) {
  ErrorOut error;
  VariantPtr reply(g_dbus_connection_call_finish(connection_.get(), result, error.out()));
  if (!reply) {
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      call.fail(kErrorFailed, "the instance is shutting down");
    } else {
      call.fail(kErrorAccessDenied, "the caller's user could not be determined");
    }
    return;
  }
  guint32 uid = 0;
  g_variant_get(reply.get(), "(u)", &uid);
  if (uid != getuid()) {
    call.fail(kErrorAccessDenied, "the caller runs as another user");
    return;
  }
  deliver(call);
}

void SingleInstanceServer::deliver(PendingCall& call) {
  if (handler_) {
    try {
      handler_(std::move(call.launch));
    } catch (...) {
      call.fail(kErrorFailed, "the instance could not take the call");
      return;
    }
  }
  call.succeed();
}

}  // namespace qov::platform
