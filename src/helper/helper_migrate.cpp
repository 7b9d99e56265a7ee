// The page command "helper_migrate": stops the older stand-alone companion, then
// starts the shell's own after a short delay, or installs it when it is missing.

#include <exception>
#include <expected>
#include <string>
#include <utility>

#include "helper/helper_proc.h"
#include "helper/install_helper.h"
#include "helper/keep_migrate.h"
#include "helper/legacy_helper.h"
#include "helper/process_control.h"
#include "helper/commands.h"

namespace qov::helper {

Task helper_migrate(Call call) {
  try {
    co_await platform::runtime::blocking([] { stop_legacy_helper(); });
  } catch (const std::exception& failure) {
    call.responder->reject_text(failure.what());
    co_return;
  }

  std::expected<void, std::string> result;
  if (helper_installed(*call.app)) {
    keep_helper_running.exchange(true);
    try {
      result = co_await platform::runtime::blocking([&call] { return restart_helper_later(call.app); });
    } catch (const std::exception& failure) {
      result = std::unexpected(std::string(failure.what()));
    }
  } else {
    co_await run_helper_install(call.app, result);
  }

  call.responder->settle(std::move(result));
}

}  // namespace qov::helper
