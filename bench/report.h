#pragma once
// Figures both benchmarks print: medians, the median of per-pair ratios (each pair
// measured back to back, so a load change on the machine hits both sides alike),
// and the machine's load average, without which a noisy number cannot be read.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace qov::bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The value that `share` (0.95 for the 95th percentile) of the values do not exceed,
// by the nearest rank.
inline double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

inline double median_pair_ratio(const std::vector<double>& shell, const std::vector<double>& bare) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(shell.size(), bare.size()); ++i) ratios.push_back(shell[i] / bare[i]);
  return median(ratios);
}

inline void print_load(const char* when) {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  std::printf("load average %s: %s %s %s\n", when, one.c_str(), five.c_str(), fifteen.c_str());
}

// The closing line: medians, their ratio and the per-pair one, against the goal.
inline void print_verdict(const char* what, const char* unit, const std::vector<double>& shell,
                          const std::vector<double>& bare, double goal) {
  const double s = median(shell), b = median(bare);
  const double ratio = s / b;
  std::printf("\n%s: shell %.1f %s, bare %.1f %s (medians)\n", what, s, unit, b, unit);
  std::printf("  ratio shell/bare %.3f, median of paired ratios %.3f, goal <= %.2f: %s\n", ratio,
              median_pair_ratio(shell, bare), goal, ratio <= goal ? "met" : "missed");
}

}  // namespace qov::bench
