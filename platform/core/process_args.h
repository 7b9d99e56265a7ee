#pragma once
#include <string>
#include <vector>

namespace qov::platform {

// This process's argument list, program path first, as the kernel keeps it
// (/proc/self/cmdline). Arguments need not be UTF-8.
std::vector<std::string> process_args();

}  // namespace qov::platform
