// Semantic-version parsing, canonical printing and the order that decides offers.

#include <gtest/gtest.h>

#include "update/semver.h"

namespace qov::platform::semver {
namespace {

Version v(const char* text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? *parsed : Version{};
}

TEST(SemverTest, OffersOnlyStrictlyNewerVersions) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  const Case cases[] = {
      {"0.3.5-beta.1", "0.3.4", true},
      {"0.3.4-beta.1", "0.3.4", false},
      {"0.3.4", "0.3.4", false},
      {"0.3.3", "0.3.4", false},
      {"0.4.0", "0.3.4", true},
      {"1.0.0", "0.99.99", true},
      {"0.3.10", "0.3.9", true},
      {"0.10.0", "0.9.0", true},
      {"0.3.4+build.1", "0.3.4", true},
      {"0.3.4", "0.3.4+build.1", false},
      {"0.3.4+build.1", "0.3.4+build.1", false},
      {"0.3.4+build.2", "0.3.4+build.1", true},
      {"0.3.4+build.10", "0.3.4+build.9", true},
      {"0.3.5-beta.1+x", "0.3.5", false},
      // The standard's own precedence chain.
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-beta", "1.0.0-alpha.beta", true},
      {"1.0.0-beta.2", "1.0.0-beta", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-alpha", "1.0.0-alpha.1", false},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(v(c.offered), v(c.running)), c.newer) << c.offered << " over " << c.running;
  }
}

TEST(SemverTest, BuildMetadataDoesNotChangePrecedence) {
  EXPECT_EQ(precedence(v("1.2.3+a"), v("1.2.3")), std::strong_ordering::equal);
  EXPECT_EQ(compare(v("1.2.3+a"), v("1.2.3")), std::strong_ordering::greater);
}

TEST(SemverTest, PrintsCanonicalForm) {
  for (const char* text : {"0.3.4", "0.3.5-beta.1", "1.0.0-x-y.7+build.007", "10.20.30+meta-data.1"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
}

TEST(SemverTest, RejectsWhatTheStandardRejects) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.03",
                           "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a_b", "1.2.-3",
                           "1.2.3-é", "18446744073709551616.0.0", "a.b.c"}) {
    EXPECT_FALSE(parse(text)) << '"' << text << '"';
  }
  EXPECT_TRUE(parse("1.2.3+01"));  // build metadata may have leading zeros
  EXPECT_TRUE(parse("1.2.3-0a"));  // alphanumeric, not a number
}

}  // namespace
}  // namespace qov::platform::semver
