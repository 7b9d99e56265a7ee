#pragma once
// CPU time of whole processes, from the scheduler's nanosecond counters, so that a
// round trip's cost can be split between the page's web process and this (UI)
// process, independently of how long either waited for a processor.

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace qov::bench {

// Microseconds on a processor, summed over every thread of `pid`.
double process_cpu_us(pid_t pid);

// Microseconds on a processor per thread name of `pid` (threads of one name summed;
// the main thread carries the program's name), to see which thread spends them.
std::map<std::string, double> thread_cpu_us(pid_t pid);

// This process's children whose command name starts with `prefix` (the kernel
// keeps 15 characters of a name: "WebKitWebProces").
std::set<pid_t> child_processes(std::string_view prefix);

// The web-engine page processes started by this process.
inline std::set<pid_t> web_processes() { return child_processes("WebKitWebProces"); }

}  // namespace qov::bench
