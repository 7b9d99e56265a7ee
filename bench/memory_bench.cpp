// Memory of the shell's UI process against the bare WebKitGTK program, measured
// in one run: each started as the start-up benchmark starts it (fresh home, own
// session bus), left to settle after its page's first call, then its proportional
// set size read from /proc/PID/smaps_rollup and split by mapping from
// /proc/PID/smaps, which shows where a difference comes from.
//
//   xvfb-run -a build/bench/memory_bench [--hidden] [runs] [settle seconds] [other shell binaries...]
//
// --hidden starts each program with its window hidden: the shell as it starts from
// the session's autostart entry ("--an", the window in the tray), the bare program
// with a window that is never shown.
//
// Other shell binaries (earlier builds, say) are measured in the same run too and
// each compared with the bare program the same way.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch.h"
#include "report.h"
#include "session.h"

namespace {

using namespace std::chrono_literals;
using qov::bench::Program;
using qov::bench::median;

constexpr double kGoal = 1.05;

// Kibibytes by name, of the lines "Name:   123 kB" of a /proc file.
std::map<std::string, double> kib_fields(const std::string& path) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, unit;
    double value = 0;
    if (words >> name >> value >> unit && unit == "kB" && name.ends_with(':')) {
      out[name.substr(0, name.size() - 1)] += value;
    }
  }
  return out;
}

// What a mapping is counted under: its file's name, or the kind of anonymous memory.
std::string mapping_group(const std::string& header) {
  std::istringstream words(header);
  std::string range, perms, offset, dev, inode, path;
  words >> range >> perms >> offset >> dev >> inode;
  std::getline(words >> std::ws, path);
  if (path.empty()) return "[anonymous]";
  if (path.starts_with("/memfd:")) return "[memfd]";
  if (path.starts_with("[")) return path.starts_with("[stack") ? "[stack]" : path;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Pss in KiB by mapping group.
std::map<std::string, double> pss_by_mapping(pid_t pid) {
  std::map<std::string, double> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, group;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      group = mapping_group(line);
    } else if (line.starts_with("Pss:")) {
      std::istringstream words(line.substr(4));
      double kib = 0;
      words >> kib;
      out[group] += kib;
    }
  }
  return out;
}

struct Sample {
  std::map<std::string, double> rollup;   // smaps_rollup fields, KiB
  std::map<std::string, double> mappings;  // Pss by mapping group, KiB
};

struct Results {
  const Program* program;
  std::vector<Sample> runs;

  std::vector<double> field(const std::string& name) const {
    std::vector<double> out;
    for (const auto& s : runs) out.push_back(s.rollup.count(name) ? s.rollup.at(name) / 1024 : 0);
    return out;
  }
  double mapping_median(const std::string& group) const {
    std::vector<double> out;
    for (const auto& s : runs) out.push_back(s.mappings.count(group) ? s.mappings.at(group) / 1024 : 0);
    return median(out);
  }
};

bool measure(Results& results, const std::filesystem::path& probe, std::chrono::seconds settle, bool keep) {
  Sample sample;
  auto timeline = qov::bench::measure_start(*results.program, probe, 60s, [&](pid_t pid) {
    std::this_thread::sleep_for(settle);
    sample.rollup = kib_fields("/proc/" + std::to_string(pid) + "/smaps_rollup");
    sample.mappings = pss_by_mapping(pid);
  });
  if (!timeline) {
    std::fprintf(stderr, "%s\n", timeline.error().c_str());
    return false;
  }
  if (sample.rollup.empty()) {
    std::fprintf(stderr, "%s: no smaps_rollup read\n", results.program->name.c_str());
    return false;
  }
  if (keep) results.runs.push_back(std::move(sample));
  std::this_thread::sleep_for(300ms);
  return true;
}

void print_fields(const Results& shell, const Results& bare) {
  std::printf("\nUI process of %s, MiB (medians of %zu runs): shell / bare / difference\n", shell.program->name.c_str(),
              shell.runs.size());
  for (const char* name : {"Rss", "Pss", "Pss_Anon", "Pss_File", "Pss_Shmem", "Private_Dirty", "Shared_Clean"}) {
    const double s = median(shell.field(name)), b = median(bare.field(name));
    std::printf("  %-14s %8.1f %8.1f %+8.1f\n", name, s, b, s - b);
  }
}

// The mapping groups whose Pss differs most between the two, largest first.
void print_mappings(const Results& shell, const Results& bare) {
  std::map<std::string, bool> groups;
  for (const Results* r : {&shell, &bare}) {
    for (const auto& s : r->runs) {
      for (const auto& [group, kib] : s.mappings) groups[group] = true;
    }
  }
  std::vector<std::pair<double, std::string>> diffs;
  for (const auto& [group, unused] : groups) {
    diffs.emplace_back(shell.mapping_median(group) - bare.mapping_median(group), group);
  }
  std::ranges::sort(diffs, [](const auto& a, const auto& b) { return std::abs(a.first) > std::abs(b.first); });
  std::printf("\nPss by mapping, MiB (medians): shell / bare / difference, the 25 largest differences\n");
  for (std::size_t i = 0; i < std::min<std::size_t>(25, diffs.size()); ++i) {
    const auto& group = diffs[i].second;
    std::printf("  %-40s %7.2f %7.2f %+7.2f\n", group.c_str(), shell.mapping_median(group), bare.mapping_median(group),
                diffs[i].first);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arg(argv + 1, argv + argc);
  const bool hidden = !arg.empty() && arg.front() == "--hidden";
  if (hidden) arg.erase(arg.begin());
  const int runs = arg.size() > 0 ? std::max(1, std::atoi(arg[0].c_str())) : 7;
  const auto settle = std::chrono::seconds(arg.size() > 1 ? std::max(0, std::atoi(arg[1].c_str())) : 3);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "memory_bench needs an X display: xvfb-run -a %s\n", argv[0]);
    return 2;
  }
  qov::bench::become_subreaper();
  const std::vector<std::string> shell_args = hidden ? std::vector<std::string>{"--an"} : std::vector<std::string>{};
  const Program shell{"shell", QOV_SHELL_BINARY, "qov-ipc", shell_args};
  const Program bare{"bare", QOV_BARE_BINARY, "bench", hidden ? std::vector<std::string>{"--hidden"}
                                                              : std::vector<std::string>{}};
  const std::filesystem::path probe = QOV_PROBE_LIBRARY;

  std::vector<Program> others;
  for (std::size_t i = 2; i < arg.size(); ++i) others.push_back({arg[i], arg[i], "qov-ipc", shell_args});
  if (hidden) std::printf("windows hidden: shell --an, bare --hidden\n");

  qov::bench::print_load("before");
  std::vector<Results> all{{&shell, {}}, {&bare, {}}};
  for (const auto& other : others) all.push_back({&other, {}});
  for (auto& r : all) {
    if (!measure(r, probe, settle, false)) return 1;
  }
  for (int i = 0; i < runs; ++i) {
    // Rotating which goes first keeps drift from favouring any.
    for (std::size_t k = 0; k < all.size(); ++k) {
      if (!measure(all[(i + k) % all.size()], probe, settle, true)) return 1;
    }
  }
  qov::bench::print_load("after");
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (k == 1) continue;
    print_fields(all[k], all[1]);
    print_mappings(all[k], all[1]);
    qov::bench::print_verdict(("UI process Pss after the first page call, " + all[k].program->name).c_str(), "MiB",
                              all[k].field("Pss"), all[1].field("Pss"), kGoal);
  }
  return 0;
}
