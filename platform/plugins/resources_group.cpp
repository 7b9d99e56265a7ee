#include "plugins/resources_group.h"

#include "app/app.h"
#include "ipc/command_args.h"

namespace qov::platform {

bool ResourcesGroup::handle(Call& call) {
  if (call.command != "close") return false;
  auto rid = read_u32_arg(call.message.payload, "close", "rid");
  if (!rid) return call.responder->reject_text(rid.error()), true;
  if (!call.app->resources().close(call.message.webview_label, *rid)) {
    return call.responder->reject_text("resource id " + std::to_string(*rid) + " is not open"), true;
  }
  call.responder->resolve(nullptr);
  return true;
}

}  // namespace qov::platform
