// The page commands for mobile-only features (vibration, fingerprint or face
// check, push messages): on the desktop each does nothing and reports that the
// feature is absent.

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "commands.h"
#include "lib/unsupported_stub.h"

namespace qov::shell::commands {

using platform::runtime::blocking;

Task haptic(Call call, std::string /*kind*/) {
  call.responder->resolve_json("null");
  co_return;
}

Task bio_status(Call call) {
  call.responder->resolve_json(R"({"available":false,"kind":"none"})");
  co_return;
}

Task bio_auth(Call call, std::string reason) {
  std::shared_ptr<platform::App> app = call.app;
  std::expected<void, std::string> verified;
  try {
    verified = co_await blocking([&] { return unsupported_stub(std::move(app), std::move(reason)); });
  } catch (const std::exception& e) {
    call.responder->reject_text(e.what());
    co_return;
  }
  if (verified) {
    call.responder->resolve_json("null");
  } else {
    call.responder->reject_text(std::move(verified.error()));
  }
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
