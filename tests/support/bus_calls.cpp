#include "bus_calls.h"

#include <memory>

namespace qov::test {

using platform::GObjectPtr;
using platform::VariantPtr;

GObjectPtr<GDBusConnection> connect_to_bus(const std::string& address) {
  return GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

bool name_has_owner(GDBusConnection* connection, const std::string& name) {
  VariantPtr reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_ref_thread_default();
  const auto deadline = Clock::now() + timeout;
  // A ticking source, so that the loop wakes up to look at the deadline.
  GSource* tick = g_timeout_source_new(50);
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  while (!done() && Clock::now() < deadline) g_main_context_iteration(context, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
  g_main_context_unref(context);
  return done();
}

VariantPtr call_and_wait(GDBusConnection* connection, const std::string& destination,
                         const std::string& path, const char* interface, const char* method,
                         GVariant* args, const GVariantType* reply_type,
                         std::chrono::milliseconds timeout) {
  // Shared with the callback, which may come after this function has given up.
  struct Answer {
    bool done = false;
    VariantPtr reply;
  };
  auto answer = std::make_shared<Answer>();
  g_dbus_connection_call(
      connection, destination.c_str(), path.c_str(), interface, method, args, reply_type,
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user_data) {
        std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(user_data));
        (*held)->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        (*held)->done = true;
      },
      new std::shared_ptr<Answer>(answer));
  iterate_until([&] { return answer->done; }, timeout);
  return std::move(answer->reply);
}

}  // namespace qov::test
