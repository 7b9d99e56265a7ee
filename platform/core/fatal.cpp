#include "fatal.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "core/stack_guard.h"

namespace qov::platform {
namespace {

thread_local std::string t_thread_name;

std::string current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  if (getpid() == gettid()) return "main";
  std::array<char, 16> buf{};
  if (pthread_getname_np(pthread_self(), buf.data(), buf.size()) == 0 && buf[0] != '\0') {
    return buf.data();
  }
  return "<unnamed>";
}

}  // namespace

void set_thread_name(std::string_view name) {
  t_thread_name = std::string(name);
  const std::string kernel_name = t_thread_name.substr(0, 15);
  pthread_setname_np(pthread_self(), kernel_name.c_str());
  guard_this_thread(name);
}

void fatal(std::string_view message, std::source_location where) {
  // Built in one buffer and written with one call, so that concurrent writers
  // cannot split the line.
  std::string line = "thread '" + current_thread_name() + "' stopped at " + where.file_name() +
                     ":" + std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                     ": " + std::string(message) + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  std::_Exit(101);
}

}  // namespace qov::platform
