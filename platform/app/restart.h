#pragma once
// Restarting the application into a new version of its program.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qov::platform {

class App;

// Starts `program` with `args` (argv[0] first) as soon as this process has ended,
// so that the new process finds the single-instance name free. Returns once the
// waiting child exists. Any thread.
std::expected<void, std::string> start_after_exit(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

// Starts `program` again with the application's own arguments once this process
// has ended, then ends the event loop; the process exits with status 0.
std::expected<void, std::string> restart(const App& app, const std::filesystem::path& program);

}  // namespace qov::platform
