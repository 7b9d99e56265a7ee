// The page command "start_url": the address the boot page opens. Never rejects.

#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "lib/navigation.h"

namespace qov::shell::commands {

Task start_url(Call call) {
  const std::string url = shell::start_url(*call.app);
  call.responder->resolve(nlohmann::json(url));
  co_return;
}

}  // namespace qov::shell::commands
