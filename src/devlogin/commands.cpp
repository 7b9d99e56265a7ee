#include "devlogin/commands.h"

#include <exception>
#include <utility>

#include "app/app.h"
#include "devlogin/record.h"
#include "devlogin/store.h"

namespace qov::devlogin {

using nlohmann::json;
using platform::runtime::blocking;

Task dl_save(Call call, std::string token, json meta) {
  if (!token_accepted(token)) {
    call.responder->reject_text("bad_token");
    co_return;
  }
  const auto text = record_text(token, meta);
  if (!text) {
    call.responder->reject_text(text.error());
    co_return;
  }
  const auto written = write_device_login(device_login_path(*call.app), *text);
  if (written) {
    call.responder->resolve_json("null");
  } else {
    call.responder->reject_text(written.error());
  }
  co_return;
}

Task dl_info(Call call) {
  const auto record = load_device_login(device_login_path(*call.app));
  call.responder->resolve(record ? identity_of(*record) : json(nullptr));
  co_return;
}

Task dl_take(Call call, std::string reason, VerifyUser verify, VerifyRuns where) {
  // Without a valid record the verification never runs.
  const auto record = load_device_login(device_login_path(*call.app));
  if (!record) {
    call.responder->reject_text("none");
    co_return;
  }
  std::shared_ptr<platform::App> app = call.app;
  std::expected<void, std::string> verified;
  try {
    if (where == VerifyRuns::on_worker) {
      verified = verify(std::move(app), std::move(reason));
    } else {
      verified = co_await blocking([&] { return verify(std::move(app), std::move(reason)); });
    }
  } catch (const std::exception& e) {
    call.responder->reject_text(e.what());
    co_return;
  }
  if (!verified) {
    call.responder->reject_text(std::move(verified.error()));
    co_return;
  }
  const auto token = record->find("token");
  call.responder->resolve(json(token != record->end() && token->is_string() ? token->get<std::string>() : ""));
}

Task dl_clear(Call call) {
  const auto removed = write_device_login(device_login_path(*call.app), std::nullopt);
  if (removed) {
    call.responder->resolve_json("null");
  } else {
    call.responder->reject_text(removed.error());
  }
  co_return;
}

}  // namespace qov::devlogin
