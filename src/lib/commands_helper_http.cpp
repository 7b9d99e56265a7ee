// helper_http's body lives with the companion manager.

#include "commands.h"
#include "helper/helper_http.h"

namespace qov::shell::commands {

Task helper_http(Call call) { return helper::helper_http(std::move(call)); }

}  // namespace qov::shell::commands
