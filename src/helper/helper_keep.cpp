// The page command "helper_keep": true keeps the companion running and starts it
// now; false stops it and lets it stay stopped.

#include <exception>
#include <expected>
#include <string>
#include <utility>

#include "helper/helper_proc.h"
#include "helper/keep_migrate.h"
#include "helper/process_control.h"
#include "helper/commands.h"

namespace qov::helper {

Task helper_keep(Call call, bool on) {
  if (!on) {
    stop_helper(*call.app);
    call.responder->resolve_json("null");
    co_return;
  }
  // Set before the start is tried: a failed start leaves it set, so that the
  // supervisor keeps trying.
  keep_helper_running.exchange(true);
  std::expected<void, std::string> started;
  try {
    started = co_await platform::runtime::blocking([&call] { return start_helper_task(call.app); });
  } catch (const std::exception& failure) {
    started = std::unexpected(std::string(failure.what()));
  }
  call.responder->settle(std::move(started));
}

}  // namespace qov::helper
