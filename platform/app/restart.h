#pragma once
// Restarting the application into a new version of its program.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qov::platform {

// Starts `program` with `args` (argv[0] first) as soon as this process has ended,
// so that the new process finds the single-instance name free. Returns once the
// waiting child exists. Fails, and starts nothing, when `program` is not an
// executable ELF program for this machine. Any thread.
std::expected<void, std::string> start_after_exit(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

}  // namespace qov::platform
