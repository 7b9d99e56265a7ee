#include "plugins/event_group.h"

#include "app/app.h"

namespace qov::platform {
namespace {

const nlohmann::json* arg(const Call& call, const char* key) {
  const auto* object = std::get_if<nlohmann::json>(&call.message.payload);
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> event_name(const Call& call) {
  const auto* event = arg(call, "event");
  if (!event || !event->is_string()) return std::nullopt;
  auto name = event->get<std::string>();
  if (!EventBus::valid_name(name)) return std::nullopt;
  return name;
}

std::optional<std::uint32_t> id_arg(const Call& call, const char* key) {
  const auto* value = arg(call, key);
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  const auto n = value->get<std::uint64_t>();
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

constexpr const char* kBadName =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

}  // namespace

bool EventGroup::handle(Call& call) {
  auto& events = call.app->events();
  auto& responder = *call.responder;
  if (call.command == "listen") {
    auto name = event_name(call);
    auto handler = id_arg(call, "handler");
    if (!name) return responder.reject_text(kBadName), true;
    if (!handler) return responder.reject_text("listen needs a numeric handler id"), true;
    responder.resolve(events.listen_page(*name, call.message.webview_label, *handler));
    return true;
  }
  if (call.command == "unlisten") {
    auto name = event_name(call);
    auto id = id_arg(call, "eventId");
    if (!name) return responder.reject_text(kBadName), true;
    if (!id) return responder.reject_text("unlisten needs a numeric eventId"), true;
    events.unlisten_page(*name, *id);
    responder.resolve(nullptr);
    return true;
  }
  if (call.command == "emit" || call.command == "emit_to") {
    auto name = event_name(call);
    if (!name) return responder.reject_text(kBadName), true;
    const auto* payload = arg(call, "payload");
    const nlohmann::json value = payload ? *payload : nlohmann::json();
    if (call.command == "emit") {
      events.emit(*name, value);
    } else {
      const auto* target = arg(call, "target");
      if (!target || !target->is_string()) return responder.reject_text("emit_to needs a target label"), true;
      events.emit_to(target->get<std::string>(), *name, value);
    }
    responder.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace qov::platform
