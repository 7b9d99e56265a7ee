#pragma once
// One measured start of a program: a fresh home and session bus, the start-up
// probe preloaded, the clock read right before fork and exec, and the probe's
// times read back once the program's page made its first call.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qov::bench {

struct Program {
  std::string name;
  std::filesystem::path path;
  std::string call_scheme;  // the scheme whose first POST ends the measurement
  std::vector<std::string> args = {};  // after the program's path
};

// Milliseconds after exec of each event the probe saw ("loaded", "gtk_init_end",
// "first:<scheme>", "call", ...).
using Timeline = std::map<std::string, double>;

// Something a desktop serves on the session bus (a tray host, say), started with
// the bus address before the program and kept until the program has ended.
using BusService = std::function<std::shared_ptr<void>(const std::string& bus_address)>;

// `on_first_call`, when given, is called with the program's process id once the
// first call came, before the program is ended. `on_bus`, when given, is started on
// the run's bus before the program; a failure to start it fails the run.
std::expected<Timeline, std::string> measure_start(const Program& program, const std::filesystem::path& probe,
                                                   std::chrono::seconds timeout,
                                                   const std::function<void(pid_t)>& on_first_call = {},
                                                   const BusService& on_bus = {});

}  // namespace qov::bench
