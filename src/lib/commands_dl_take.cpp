// "dl_take" with this platform's user verification, the step "bio_auth" uses.

#include <string>
#include <utility>

#include "commands.h"
#include "lib/unsupported_stub.h"

namespace qov::shell::commands {

Task dl_take(Call call, std::string reason) {
  // The desktop has no verification to wait for: the stub answers at once.
  co_await devlogin::dl_take(std::move(call), std::move(reason), &unsupported_stub, devlogin::VerifyRuns::on_worker);
}

}  // namespace qov::shell::commands
