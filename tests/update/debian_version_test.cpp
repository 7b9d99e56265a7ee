// A release's Debian version and dpkg's order of Debian versions, checked against
// dpkg itself.

#include <gtest/gtest.h>

#include "update/debian_version.h"
#include "update_fixture.h"

namespace qov::platform::update {
namespace {

// The packaging (cmake/DebianVersion.cmake) writes the form the updater checks.
TEST(DebianVersionTest, PreReleaseSeparatorBecomesTildeInTheProgramAndThePackaging) {
  test::update::TempDir dir;
  const auto script = dir.path() / "print.cmake";
  test::update::write_file(script, "include(" QOV_SOURCE_DIR "/cmake/DebianVersion.cmake)\n"
                                   "qov_debian_version(debian \"${VERSION}\")\n"
                                   "execute_process(COMMAND \"${CMAKE_COMMAND}\" -E echo \"${debian}\")\n");
  const std::pair<const char*, const char*> table[] = {
      {"0.4.0", "0.4.0"},
      {"0.5.0-beta.1", "0.5.0~beta.1"},
      {"0.5.0-beta.1+build.7", "0.5.0~beta.1+build.7"},
      {"0.5.0+build-7", "0.5.0+build-7"},
      {"1.0.0-rc-1", "1.0.0~rc-1"},
  };
  for (const auto& [release, debian] : table) {
    const auto version = semver::parse(release);
    ASSERT_TRUE(version) << release;
    EXPECT_EQ(debian_version(*version), debian) << release;
    EXPECT_EQ(test::update::program_output({"cmake", std::string("-DVERSION=") + release, "-P", script.string()}),
              std::string(debian) + "\n")
        << release;
  }
}

// Every pair in both directions, against `dpkg --compare-versions`.
TEST(DebianVersionTest, OrderIsDpkgs) {
  const std::pair<const char*, const char*> pairs[] = {
      {"0.5.0~beta.1", "0.5.0"},
      {"0.5.0-beta.1", "0.5.0"},
      {"0.5.0~beta.1", "0.5.0~beta.2"},
      {"0.5.0~beta.2", "0.5.0~beta.10"},
      {"0.5.0~alpha", "0.5.0~alpha.1"},
      {"0.5.0~rc.1", "0.5.0~beta.9"},
      {"0.5.0", "0.5.0+build.1"},
      {"0.5.0~~", "0.5.0~"},
      {"0.5.0~", "0.5.0"},
      {"0.5.0", "0.5.0a"},
      {"0.5.0a", "0.5.0."},
      {"0.5.0", "0.5.0-0"},
      {"0.5.0-1", "0.5.0-1.1"},
      {"0.10.0", "0.9.0"},
      {"0.010", "0.10"},
      {"1:0.1.0", "0.9.0"},
      {"0.3.4", "0.4.0~beta.1"},
      {"0.4.0-beta.1", "0.4.0~beta.1"},
      {"2:1.0", "10:0.1"},
  };
  for (const auto& [a, b] : pairs) {
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
      const auto order = compare_debian_versions(x, y);
      ASSERT_TRUE(order) << x << " " << y;
      const char* relation = *order < 0 ? "lt" : *order > 0 ? "gt" : "eq";
      EXPECT_TRUE(test::update::run_program({"dpkg", "--compare-versions", x, relation, y}))
          << x << " " << relation << " " << y << " is not dpkg's order";
    }
  }
}

TEST(DebianVersionTest, TextsThatAreNotDebianVersionsDoNotCompare) {
  for (const char* bad : {"", "x1.0", "1.0-", ":1.0", "a:1.0", "1.0 beta", "1.0-b_1", "99999999999:1.0"}) {
    EXPECT_FALSE(compare_debian_versions(bad, "1.0")) << bad;
    EXPECT_FALSE(compare_debian_versions("1.0", bad)) << bad;
  }
}

}  // namespace
}  // namespace qov::platform::update
