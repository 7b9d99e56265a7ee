// The page command "helper_install": runs the install routine and answers null, or
// its error text.

#include <utility>

#include "helper/install_helper.h"
#include "lib/commands.h"

namespace qov::shell::commands {

Task helper_install(Call call) {
  helper::InstallResult result;
  co_await helper::run_helper_install(call.app, result);
  call.responder->settle(std::move(result));
}

}  // namespace qov::shell::commands
