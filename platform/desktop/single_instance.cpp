/*
 * Decides at start-up whether this launch serves later launches, runs on its own, or hands its
 * arguments to an instance already running. start derives the bus name and object path from the
 * identifier, checks them, falls back to the session bus address, and lets
 * SingleInstanceServer::claim ask for the name on its own thread. Only when the name is taken does
 * it open a separate connection and call the running instance with this launch's argv and working
 * directory.
 */
#include "desktop/single_instance.h"

#include <gio/gio.h>

#include <utility>

#include "core/gobject_ptr.h"
#include "core/process_args.h"
#include "desktop/single_instance_protocol.h"
#include "desktop/single_instance_server.h"

namespace qov::platform {
namespace {

// Authenticates as a client and treats the peer as a message bus, so a connection opened from a
// plain address says Hello and gets a unique name before any call.
constexpr GDBusConnectionFlags kBusConnectionFlags = static_cast<GDBusConnectionFlags>(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// A remote error reads "<error name>: <message>"; a local one is its message.
std::string bus_error_text(GError* error) {
  if (error == nullptr) return "unknown error";
  if (!g_dbus_error_is_remote_error(error)) return error->message;
  GCharPtr name(g_dbus_error_get_remote_error(error));
  // Stripping edits the error in place, so a copy is stripped and the caller's error stays intact.
  ErrorPtr copy(g_error_copy(error));
  g_dbus_error_strip_remote_error(copy.get());
  return std::string(name ? name.get() : "") + ": " + copy->message;
}

// D-Bus strings must be UTF-8; an argument that is not is handed over with its
// invalid bytes replaced rather than dropping the whole launch.
GVariant* utf8_string_variant(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return g_variant_new_string(text.c_str());
  }
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return g_variant_new_string(valid.get());
}

GVariant* launch_variant(const SecondLaunch& launch) {
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string& arg : launch.argv) {
    // The builder sinks each floating string variant, so none is leaked here.
    g_variant_builder_add_value(&argv, utf8_string_variant(arg));
  }
  // For argv {"app", "a.txt"} and cwd "/home" this yields (['app', 'a.txt'], '/home'), matching
  // the "(ass)" signature the server expects.
  GVariant* items[] = {g_variant_builder_end(&argv), utf8_string_variant(launch.cwd)};
  return g_variant_new_tuple(items, 2);
}

std::expected<void, std::string> hand_over(const std::string& bus_address,
                                           const std::string& bus_name,
                                           const std::string& object_path,
                                           const SecondLaunch& launch) {
  // A plain connection of its own: nothing of this process stays on the bus.
  ErrorOut error;
  auto connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      bus_address.c_str(), kBusConnectionFlags, nullptr, nullptr, error.out()));
  if (!connection) return std::unexpected(bus_error_text(error.get()));
  // The floating argument tuple is consumed by the call; G_VARIANT_TYPE_UNIT makes a reply with
  // any body count as a failure, and -1 uses the default time-out.
  VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), bus_name.c_str(), object_path.c_str(), kSingleInstanceInterface,
      kSingleInstanceMethod, launch_variant(launch), G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, error.out()));
  if (!reply) {
    return std::unexpected("failed to forward arguments to the running instance: " +
                           bus_error_text(error.get()));
  }
  return {};
}

}  // namespace

std::string single_instance_bus_name(std::string_view identifier) {
  return std::string(identifier) + ".SingleInstance";
}

std::string single_instance_object_path(std::string_view identifier) {
  // "com.vantoria.connect" becomes "/com/vantoria/connect/SingleInstance"; "my-app" becomes
  // "/my_app/SingleInstance".
  std::string path = "/" + single_instance_bus_name(identifier);
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

SecondLaunch current_launch() {
  SecondLaunch launch;
  launch.argv = process_args();
  GCharPtr cwd(g_get_current_dir());
  launch.cwd = cwd.get();
  return launch;
}

SingleInstance::SingleInstance(std::unique_ptr<SingleInstanceServer> server)
    : server_(std::move(server)) {}

SingleInstance::~SingleInstance() = default;

std::expected<InstanceStart, std::string> SingleInstance::start(SingleInstanceOptions options) {
  const std::string bus_name = single_instance_bus_name(options.identifier);
  const std::string object_path = single_instance_object_path(options.identifier);
  // An empty identifier gives ".SingleInstance", which g_dbus_is_name rejects; unique names such
  // as ":1.5" pass g_dbus_is_name and are refused by the second test.
  if (!g_dbus_is_name(bus_name.c_str()) || g_dbus_is_unique_name(bus_name.c_str()) ||
      !g_variant_is_object_path(object_path.c_str())) {
    return std::unexpected("invalid application identifier for the single-instance name: " +
                           options.identifier);
  }

  std::string bus_address = std::move(options.bus_address);
  if (bus_address.empty()) {
    // Errors are ignored: a null result only means no session bus address is known.
    GCharPtr session(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // No session bus: run on our own, without the hand-over.
    if (!session) return InstanceStart{InstanceRole::Independent, nullptr};
    bus_address = session.get();
  }

  auto claimed = SingleInstanceServer::claim(bus_address, bus_name, object_path,
                                             std::move(options.on_second_launch));
  if (!claimed) return std::unexpected(claimed.error());
  // Unavailable covers both a bus that could not be reached and a failed RequestName.
  switch (claimed->claim) {
    case SingleInstanceServer::Claim::Owned:
      return InstanceStart{
          InstanceRole::First,
          std::unique_ptr<SingleInstance>(new SingleInstance(std::move(claimed->server)))};
    case SingleInstanceServer::Claim::Unavailable:
      return InstanceStart{InstanceRole::Independent, nullptr};
    case SingleInstanceServer::Claim::Taken:
      break;
  }

  // This launch is only gathered when it must be handed over.
  const SecondLaunch self = options.self ? std::move(*options.self) : current_launch();
  // For Taken, claim has already destroyed its server, so the hand-over opens a connection of its
  // own.
  if (auto handed = hand_over(bus_address, bus_name, object_path, self); !handed) {
    return std::unexpected(handed.error());
  }
  return InstanceStart{InstanceRole::HandedOver, nullptr};
}

}  // namespace qov::platform
