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

Task helper_http(Call call) {
  not_yet_available(call, "helper_http");
  co_return;
}

}  // namespace qov::shell::commands
