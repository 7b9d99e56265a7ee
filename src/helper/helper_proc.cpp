#include "helper/helper_proc.h"

namespace qov::helper {

std::atomic<bool> keep_helper_running{false};
std::atomic<bool> helper_installing{false};

}  // namespace qov::helper
