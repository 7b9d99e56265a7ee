// "dl_take" with this platform's user verification, the step "bio_auth" uses.

#include <string>
#include <utility>

#include "commands.h"
#include "lib/unsupported_stub.h"

namespace qov::shell::commands {

Task dl_take(Call call, std::string reason) {
  co_await devlogin::dl_take(std::move(call), std::move(reason), &unsupported_stub);
}

}  // namespace qov::shell::commands
