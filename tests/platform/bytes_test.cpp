// The byte buffer of bodies and answers: room made by resize() or a count is left
// for the read that fills it, so a large body costs memory only as it is written,
// while a buffer given a value is filled with it.

#include "core/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace qov::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Far above malloc's mapping threshold: fresh pages that cost nothing until touched.
constexpr std::size_t kLarge = 64 * kMiB;

std::size_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

TEST(Bytes, NewRoomIsWrittenOnlyByWhatFillsIt) {
  struct Case {
    const char* how;
    std::function<Bytes()> make;
    bool written;  // the buffer's bytes are written when it is made
  };
  const Case cases[] = {
      {"resize", [] { Bytes b; b.resize(kLarge); return b; }, false},
      {"resize after reserve", [] { Bytes b; b.reserve(kLarge); b.resize(kLarge); return b; }, false},
      {"count", [] { return Bytes(kLarge); }, false},
      {"count and value", [] { return Bytes(kLarge, 0); }, true},
  };
  for (const Case& c : cases) {
    const std::size_t before = resident_bytes();
    Bytes b = c.make();
    ASSERT_EQ(b.size(), kLarge) << c.how;
    const std::size_t made = resident_bytes();
    if (c.written) {
      EXPECT_GE(made, before + kLarge / 2) << c.how << ": the bytes were not written";
      EXPECT_EQ(std::count(b.begin(), b.end(), 0), static_cast<std::ptrdiff_t>(kLarge)) << c.how;
      continue;
    }
    EXPECT_LT(made, before + 8 * kMiB) << c.how << ": new room was written before it was filled";
    // Filling it is what commits the memory (and shows that the measure sees it).
    std::memset(b.data(), 1, b.size());
    EXPECT_GE(resident_bytes(), before + kLarge / 2) << c.how;
  }
}

}  // namespace
}  // namespace qov::platform
