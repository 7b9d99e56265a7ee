// The page command "helper_key": the older product's pairing key, or null. Answered
// at once on the calling (main) thread; never rejects.

#include <nlohmann/json.hpp>

#include "helper/older_product.h"
#include "helper/commands.h"

namespace qov::helper {

void helper_key(Call call) {
  const auto key = studio_pair_key();
  call.responder->resolve(key ? nlohmann::json(*key) : nlohmann::json(nullptr));
}

}  // namespace qov::helper
