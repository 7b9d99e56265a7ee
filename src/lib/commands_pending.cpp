// Commands whose bodies are not built yet. Each answers so that the page never
// waits: a rejection naming the command, after its arguments were read. An entry
// leaves this file when its real body is written.

#include <string>
#include <string_view>

#include "commands.h"

namespace qov::shell::commands {
namespace {

void not_yet_available(Call& call, std::string_view command) {
  call.responder->reject_text("not yet available: " + std::string(command));
}

}  // namespace

void helper_key(Call call) { call.responder->resolve_json("null"); }

Task push_register(Call call) {
  not_yet_available(call, "push_register");
  co_return;
}

Task push_state(Call call) {
  not_yet_available(call, "push_state");
  co_return;
}

Task haptic(Call call, std::string /*kind*/) {
  not_yet_available(call, "haptic");
  co_return;
}

Task bio_status(Call call) {
  not_yet_available(call, "bio_status");
  co_return;
}

Task bio_auth(Call call, std::string /*reason*/) {
  not_yet_available(call, "bio_auth");
  co_return;
}

Task dl_save(Call call, std::string /*token*/, nlohmann::json /*meta*/) {
  not_yet_available(call, "dl_save");
  co_return;
}

Task dl_info(Call call) {
  not_yet_available(call, "dl_info");
  co_return;
}

Task dl_take(Call call, std::string /*reason*/) {
  not_yet_available(call, "dl_take");
  co_return;
}

Task dl_clear(Call call) {
  not_yet_available(call, "dl_clear");
  co_return;
}

Task helper_keep(Call call, bool /*on*/) {
  not_yet_available(call, "helper_keep");
  co_return;
}

Task helper_migrate(Call call) {
  not_yet_available(call, "helper_migrate");
  co_return;
}

Task helper_install(Call call) {
  not_yet_available(call, "helper_install");
  co_return;
}

Task helper_status(Call call) {
  not_yet_available(call, "helper_status");
  co_return;
}

}  // namespace qov::shell::commands
