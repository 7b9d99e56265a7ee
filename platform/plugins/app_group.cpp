#include "plugins/app_group.h"

#include <string>

#include "app/app.h"
#include "core/runtime.h"
#include "ipc/command_args.h"
#include "plugins/bundle_type.h"
#include "ipc/command_args.h"

namespace qov::platform {
namespace {

using nlohmann::json;

// The platform layer is built and versioned with the program.
constexpr std::string_view kPlatformVersion = QOV_PLATFORM_VERSION;

// The listener's arguments are checked; nothing is kept, since no application
// event is ever sent on the desktop.
void listener_call(Call& call, const char* id_key) {
  auto event = read_string_arg(call.message.payload, call.command, "event");
  if (!event) return call.responder->reject_text(std::move(event.error()));
  auto id = read_unsigned_arg(call.message.payload, call.command, id_key, UINT32_MAX);
  if (!id) return call.responder->reject_text(std::move(id.error()));
  call.responder->resolve(nullptr);
}

}  // namespace

bool AppGroup::handle(Call& call) {
  const auto& config = call.app->context().config;
  const std::string& c = call.command;
  auto& responder = *call.responder;
  if (c == "name") {
    responder.resolve(json(std::string(config.product_name)));
  } else if (c == "version") {
    responder.resolve(json(std::string(config.version)));
  } else if (c == "identifier") {
    responder.resolve(json(std::string(config.identifier)));
  } else if (c == "framework_version") {
    responder.resolve(json(std::string(kPlatformVersion)));
  } else if (c == "supports_multiple_windows") {
    responder.resolve(json(false));
  } else if (c == "bundle_type") {
    // Looking through dpkg's lists reads files: never on the main thread.
    runtime::post_blocking([responder = call.responder, package = std::string(call.app->context().package_info.crate_name)] {
      const auto kind = running_bundle_type(package);
      responder->resolve(kind ? json(*kind) : json(nullptr));
    });
  } else if (c == "register_listener") {
    listener_call(call, "handler");
  } else if (c == "remove_listener") {
    listener_call(call, "channelId");
  } else {
    return false;
  }
  return true;
}

}  // namespace qov::platform
