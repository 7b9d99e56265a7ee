// Memory of the shell's UI process against the bare WebKitGTK program, measured
// in one run: each started as the start-up benchmark starts it (fresh home, own
// session bus), left to settle after its page's first call, then its proportional
// set size read from /proc/PID/smaps_rollup and split by mapping from
// /proc/PID/smaps, which shows where a difference comes from.
//
//   xvfb-run -a build/bench/memory_bench [--hidden] [--tray-host | --tray-both] [runs] [settle seconds]
//                                        [other shell binaries...]
//
// --hidden starts each program with its window hidden: the shell as it starts from
// the session's autostart entry ("--an", the window in the tray), the bare program
// with a window that is never shown.
//
// Without a tray host on the bus (the default) the shell's tray falls back to a GTK
// status icon, as on a desktop without one. --tray-host serves a StatusNotifierWatcher
// on each program's bus before the program starts, so that the tray exports its item
// over D-Bus as on a desktop with a tray host; the shell's item must register there
// before it is measured. --tray-both measures each shell binary both ways in the same
// run and splits the difference by mapping.
//
// Other shell binaries (earlier builds, say) are measured in the same run too and
// each compared with the bare program the same way.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch.h"
#include "report.h"
#include "session.h"
#include "status_notifier_watcher.h"

namespace {

using namespace std::chrono_literals;
using qov::bench::Program;
using qov::bench::median;
using qov::test::StatusNotifierWatcher;

constexpr double kGoal = 1.05;
// How long the shell's tray item may take to register once the page made its first call.
constexpr auto kItemWait = 20s;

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
  bool tray_host = false;  // a StatusNotifierWatcher serves on the program's bus
  bool tray_item = false;  // the program must register a tray item there
  std::vector<Sample> runs;

  std::string label() const { return program->name + (tray_host ? " (tray host)" : ""); }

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
  // Owned by the run, which ends it after the program and before the bus.
  StatusNotifierWatcher* watcher = nullptr;
  qov::bench::BusService tray_host;
  if (results.tray_host) {
    tray_host = [&](const std::string& address) -> std::shared_ptr<void> {
      auto served = std::make_shared<StatusNotifierWatcher>(address, StatusNotifierWatcher::Serving::OnItsOwnThread);
      if (!served->ready()) return nullptr;
      watcher = served.get();
      return served;
    };
  }
  std::string failure;
  auto timeline = qov::bench::measure_start(
      *results.program, probe, 60s,
      [&](pid_t pid) {
        // Measured only on the path it claims: the item exported to the tray host.
        if (watcher && results.tray_item) {
          const auto item = watcher->wait_for_item(kItemWait);
          if (!item) {
            failure = results.label() + ": no tray item registered with the tray host";
            return;
          }
          if (!keep) std::printf("%s: tray item %s %s\n", results.label().c_str(), item->service.c_str(), item->path.c_str());
        }
        std::this_thread::sleep_for(settle);
        sample.rollup = kib_fields("/proc/" + std::to_string(pid) + "/smaps_rollup");
        sample.mappings = pss_by_mapping(pid);
      },
      tray_host);
  if (!timeline) {
    std::fprintf(stderr, "%s\n", timeline.error().c_str());
    return false;
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return false;
  }
  if (sample.rollup.empty()) {
    std::fprintf(stderr, "%s: no smaps_rollup read\n", results.label().c_str());
    return false;
  }
  if (keep) results.runs.push_back(std::move(sample));
  std::this_thread::sleep_for(300ms);
  return true;
}

void print_fields(const Results& shell, const Results& bare) {
  std::printf("\nUI process, MiB (medians of %zu runs): %s / %s / difference\n", shell.runs.size(),
              shell.label().c_str(), bare.label().c_str());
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
  std::printf("\nPss by mapping, MiB (medians): %s / %s / difference, the 25 largest differences\n",
              shell.label().c_str(), bare.label().c_str());
  for (std::size_t i = 0; i < std::min<std::size_t>(25, diffs.size()); ++i) {
    const auto& group = diffs[i].second;
    std::printf("  %-40s %7.2f %7.2f %+7.2f\n", group.c_str(), shell.mapping_median(group), bare.mapping_median(group),
                diffs[i].first);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arg(argv + 1, argv + argc);
  bool hidden = false, tray_host = false, tray_both = false;
  while (!arg.empty() && arg.front().starts_with("--")) {
    if (arg.front() == "--hidden") {
      hidden = true;
    } else if (arg.front() == "--tray-host") {
      tray_host = true;
    } else if (arg.front() == "--tray-both") {
      tray_both = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.front().c_str());
      return 2;
    }
    arg.erase(arg.begin());
  }
  if (tray_host && tray_both) {
    std::fprintf(stderr, "--tray-host and --tray-both exclude each other\n");
    return 2;
  }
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
  if (tray_host || tray_both) {
    std::printf("tray host: a StatusNotifierWatcher on the bus of %s\n",
                tray_both ? "a second run of each shell binary" : "every program");
  }

  // The bare program first: each other entry is compared with it. With --tray-both
  // each shell binary follows a second time, with the tray host.
  std::vector<Results> all{{&bare, tray_host, false, {}}, {&shell, tray_host, true, {}}};
  for (const auto& other : others) all.push_back({&other, tray_host, true, {}});
  const std::size_t shells = all.size();
  if (tray_both) {
    for (std::size_t k = 1; k < shells; ++k) all.push_back({all[k].program, true, true, {}});
  }

  qov::bench::print_load("before");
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
  for (std::size_t k = 1; k < all.size(); ++k) {
    print_fields(all[k], all[0]);
    print_mappings(all[k], all[0]);
    qov::bench::print_verdict(("UI process Pss after the first page call, " + all[k].label()).c_str(), "MiB",
                              all[k].field("Pss"), all[0].field("Pss"), kGoal);
  }
  // What the status-icon fallback costs over the item exported to a tray host.
  for (std::size_t k = shells; k < all.size(); ++k) {
    const Results& without = all[k - shells + 1];
    print_fields(without, all[k]);
    print_mappings(without, all[k]);
    std::printf("\n%s Pss without / with the tray host: %.3f (median of paired ratios)\n",
                all[k].program->name.c_str(), qov::bench::median_pair_ratio(without.field("Pss"), all[k].field("Pss")));
  }
  return 0;
}
