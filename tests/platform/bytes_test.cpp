// The byte buffer of bodies and answers: room made by resize() or a count is left
// for the read that fills it, so a large body costs memory only as it is written,
// while a buffer given a value is filled with it; a large buffer asks for huge
// pages.

#include "core/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// The flags of the memory mapping that holds `address`, from /proc/self/smaps.
std::string mapping_flags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream in("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line.substr(8);
    }
  }
  return "";
}

TEST(Bytes, ALargeBufferAsksForHugePages) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no huge pages here";
  struct Case {
    std::size_t size;
    bool huge;
  };
  for (const Case c : {Case{kLarge, true}, Case{100'000'000, true}, Case{kMiB, false}}) {
    Bytes b;
    b.reserve(c.size);
    const std::string flags = mapping_flags(b.data());
    ASSERT_FALSE(flags.empty()) << c.size;
    EXPECT_EQ(flags.find(" hg") != std::string::npos, c.huge) << c.size << ": " << flags;
  }
}

}  // namespace
}  // namespace qov::platform
