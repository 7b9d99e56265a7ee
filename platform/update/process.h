#pragma once
// Starting the few system programs the update path needs (the package tools,
// pkexec) without a shell, and waiting for them.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace qov::platform::update {

struct ProgramRun {
  std::vector<std::string> argv;  // argv[0] is the program's absolute path
  int stdin_fd = -1;              // -1: the null device
  bool quiet = false;             // standard error to the null device
  bool capture = false;           // collect standard output (else the null device)
  std::size_t max_output = 64 * 1024;  // what is kept of it; the rest is read and dropped
};

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal
  std::string output;
};

// An error text when the program cannot be started or waited for.
std::expected<ProgramResult, std::string> run_program(const ProgramRun& run);

// "<what>: <strerror> (os error N)" for the current errno.
std::string os_error(std::string_view what);

}  // namespace qov::platform::update
