/*
 * Reads per-thread files under /proc. It sums each thread's schedstat nanoseconds on a processor
 * for a whole process or per thread name, and reads /proc/<pid>/stat for names and parents to find
 * this process's children by name prefix. Every directory walk uses error codes, so entries that
 * vanish mid-walk end or skip quietly instead of throwing.
 */
#include "cpu_meter.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qov::bench {
namespace {

namespace fs = std::filesystem;

// The command name and parent of a process, from /proc/<pid>/stat.
bool read_stat(const fs::path& stat, std::string& name, pid_t& parent) {
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line)) return false;
  // rfind finds the last ')', since the command name itself may contain parentheses or spaces.
  const auto open = line.find('('), close = line.rfind(')');
  // close + 4 skips ") S " to the parent's pid: in "123 (Web Content) S 45 ..." the substring
  // starts at "45", and stol reads 45.
  if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) return false;
  name = line.substr(open + 1, close - open - 1);
  // After the name: state, then the parent's pid.
  parent = static_cast<pid_t>(std::stol(line.substr(close + 4)));
  return true;
}

}  // namespace

double process_cpu_us(pid_t pid) {
  double total_ns = 0;
  std::error_code ec;
  // Threads come and go while this runs: iterate without exceptions.
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream in(it->path() / "schedstat");
    double ns = 0;
    // The first schedstat field is the nanoseconds on a processor; a thread that has exited fails
    // the read and adds nothing.
    if (in >> ns) total_ns += ns;
  }
  return total_ns / 1e3;
}

std::map<std::string, double> thread_cpu_us(pid_t pid) {
  std::map<std::string, double> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name;
    pid_t parent = 0;
    std::ifstream in(it->path() / "schedstat");
    double ns = 0;
    // A thread counts only if both its stat and its schedstat can be read.
    if (read_stat(it->path() / "stat", name, parent) && in >> ns) out[name] += ns / 1e3;
  }
  return out;
}

std::set<pid_t> child_processes(std::string_view prefix) {
  std::set<pid_t> out;
  const pid_t self = getpid();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command;
    pid_t parent = 0;
    if (read_stat(it->path() / "stat", command, parent) && parent == self && command.starts_with(prefix)) {
      out.insert(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

}  // namespace qov::bench
