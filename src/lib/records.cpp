#include "lib/records.h"

namespace qov::shell {

std::atomic<bool> page_reached{false};

}  // namespace qov::shell
