#pragma once
// Environments and paths for starting programs from a test.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qov::test {

// The current environment as "NAME=value" entries, with some variables replaced or
// removed (value nullopt).
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// The path of the running test program, to start it again as a helper process.
std::string self_executable();

// The full path of a program found on PATH (e.g. "node"), or the name itself when
// it is not found there (the start then fails visibly).
std::string program_path(const std::string& name);

}  // namespace qov::test
