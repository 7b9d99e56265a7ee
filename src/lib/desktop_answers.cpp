// The page commands for mobile-only features (vibration, fingerprint or face
// check, push messages): on the desktop each does nothing and reports that the
// feature is absent.

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "commands.h"
#include "lib/unsupported_stub.h"

namespace qov::shell::commands {

Task haptic(Call call, std::string /*kind*/) {
  call.responder->resolve_json("null");
  co_return;
}

Task bio_status(Call call) {
  call.responder->resolve_json(R"({"available":false,"kind":"none"})");
  co_return;
}

Task bio_auth(Call call, std::string reason) {
  // Nothing to wait for on the desktop: the stub answers at once, so it runs here
  // rather than costing the call a hop to the blocking pool and back.
  auto verified = unsupported_stub(call.app, std::move(reason));
  if (verified) {
    call.responder->resolve_json("null");
  } else {
    call.responder->reject_text(std::move(verified.error()));
  }
  co_return;
}

Task push_register(Call call) {
  call.responder->reject_text(unsupported_error());
  co_return;
}

Task push_state(Call call) {
  call.responder->resolve(nlohmann::json(unsupported_error()));
  co_return;
}

}  // namespace qov::shell::commands
