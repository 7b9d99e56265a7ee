// The page command "helper_install": runs the install routine and answers null, or
// its error text.

#include <utility>

#include "helper/install_helper.h"
#include "helper/commands.h"

namespace qov::helper {

Task helper_install(Call call) {
  InstallResult result;
  co_await run_helper_install(call.app, result);
  call.responder->settle(std::move(result));
}

}  // namespace qov::helper
