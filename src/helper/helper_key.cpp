// The page command "helper_key": the older product's pairing key, or null. Answered
// at once on the calling (main) thread; never rejects.

#include <nlohmann/json.hpp>

#include "helper/older_product.h"
#include "lib/commands.h"

namespace qov::shell::commands {

void helper_key(Call call) {
  const auto key = helper::studio_pair_key();
  call.responder->resolve(key ? nlohmann::json(*key) : nlohmann::json(nullptr));
}

}  // namespace qov::shell::commands
