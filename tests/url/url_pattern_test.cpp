#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "url.h"
#include "url_pattern.h"

namespace qov::url {
namespace {

struct MatchCase {
  std::string pattern;
  std::string url;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << '"' << c.pattern << "\" vs \"" << c.url << '"';
}

class UrlPatternMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(UrlPatternMatchTest, Matches) {
  const MatchCase& c = GetParam();
  const auto pattern = UrlPattern::parse(c.pattern);
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  const auto url = parse(c.url);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(pattern->matches(*url), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    GrantHost, UrlPatternMatchTest,
    testing::Values(MatchCase{"https://qov.example/*", "https://qov.example/", true},
                    MatchCase{"https://qov.example/*", "https://qov.example", true},
                    MatchCase{"https://qov.example/*", "https://qov.example/a/b?x=1#f", true},
                    MatchCase{"https://qov.example/*", "https://QOV.EXAMPLE/x", true},
                    MatchCase{"https://qov.example/*", "https://qov.example:443/x", true},
                    MatchCase{"https://qov.example/*", "https://user:pw@qov.example/x", true},
                    MatchCase{"https://qov.example/*", "https://qov.example:8443/x", false},
                    MatchCase{"https://qov.example/*", "http://qov.example/", false},
                    MatchCase{"https://qov.example/*", "wss://qov.example/", false},
                    MatchCase{"https://qov.example/*", "https://sub.qov.example/", false},
                    MatchCase{"https://qov.example/*", "https://qov.example.evil/", false},
                    MatchCase{"https://qov.example/*", "https://evilqov.example/", false},
                    MatchCase{"https://qov.example/*", "https://qov.example./", false},
                    MatchCase{"https://qov.example/*", "qov://qov.example/", false},
                    MatchCase{"https://qov.example", "https://qov.example/x?y#z", true},
                    MatchCase{"https://qov.example/", "https://qov.example/x?y#z", true},
                    MatchCase{"https://QOV.Example/*", "https://qov.example/x", true}));

INSTANTIATE_TEST_SUITE_P(
    Components, UrlPatternMatchTest,
    testing::Values(MatchCase{"https://qov.example:*/*", "https://qov.example:8443/x", true},
                    MatchCase{"https://qov.example:*/*", "https://qov.example/x", true},
                    MatchCase{"https://qov.example:8443/*", "https://qov.example:8443/", true},
                    MatchCase{"https://qov.example:8443/*", "https://qov.example/", false},
                    MatchCase{"https://qov.example:443/*", "https://qov.example/", true},
                    MatchCase{"https://*.qov.example/*", "https://a.b.qov.example/", true},
                    MatchCase{"https://*.qov.example/*", "https://qov.example/", false},
                    MatchCase{"https://qov.example/app/*", "https://qov.example/app/x/y", true},
                    MatchCase{"https://qov.example/app/*", "https://qov.example/app/", true},
                    MatchCase{"https://qov.example/app/*", "https://qov.example/app", false},
                    MatchCase{"https://qov.example/app/*", "https://qov.example/other", false},
                    MatchCase{"https://qov.example/a b/*", "https://qov.example/a%20b/c", true},
                    MatchCase{"https://qov.example/\\*", "https://qov.example/*", true},
                    MatchCase{"https://qov.example/\\*", "https://qov.example/x", false},
                    MatchCase{"https://qov.example/a?x=1", "https://qov.example/a?x=1#h", true},
                    MatchCase{"https://qov.example/a?x=1", "https://qov.example/a?x=2", false},
                    MatchCase{"https://qov.example/a?x=1", "https://qov.example/a", false},
                    MatchCase{"https://qov.example/#top", "https://qov.example/p?q#top", true},
                    MatchCase{"https://qov.example/#top", "https://qov.example/p#end", false},
                    MatchCase{"https://me@qov.example/*", "https://me@qov.example/", true},
                    MatchCase{"https://me@qov.example/*", "https://qov.example/", false},
                    MatchCase{"*://qov.example/*", "http://qov.example/", true},
                    MatchCase{"*://qov.example/*", "https://qov.example:8443/", false},
                    MatchCase{"https://[\\:\\:1]/*", "https://[0:0::1]/x", true},
                    MatchCase{"http://127.0.0.1:*/*", "http://127.1:8080/", true}));

INSTANTIATE_TEST_SUITE_P(
    OtherSchemes, UrlPatternMatchTest,
    testing::Values(MatchCase{"qov://app/*", "qov://app/x", true},
                    MatchCase{"qov://app/*", "qov://app", false},
                    MatchCase{"qov://app/*", "qov://APP/x", false},
                    MatchCase{"mailto:*", "mailto:a@b", true},
                    MatchCase{"mailto:*", "tel:1", false},
                    MatchCase{"qov-app://localhost", "qov-app://localhost", true}));

TEST(UrlPatternTest, SplitsIntoCanonicalComponents) {
  const auto pattern = UrlPattern::parse("HTTPS://App.Qov.Example/a b/*");
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_EQ(pattern->text(), "HTTPS://App.Qov.Example/a b/*");
  EXPECT_EQ(pattern->protocol().pattern, "https");
  EXPECT_EQ(pattern->username().pattern, "*");
  EXPECT_EQ(pattern->password().pattern, "*");
  EXPECT_EQ(pattern->hostname().pattern, "app.qov.example");
  EXPECT_EQ(pattern->port().pattern, "");
  EXPECT_EQ(pattern->pathname().pattern, "/a%20b/*");
  EXPECT_EQ(pattern->search().pattern, "*");
  EXPECT_EQ(pattern->hash().pattern, "*");
}

class UrlPatternErrorTest : public testing::TestWithParam<std::string> {};

TEST_P(UrlPatternErrorTest, Refuses) {
  const auto pattern = UrlPattern::parse(GetParam());
  ASSERT_FALSE(pattern.has_value());
  EXPECT_FALSE(pattern.error().empty());
}

INSTANTIATE_TEST_SUITE_P(
    All, UrlPatternErrorTest,
    testing::Values("", "not a url at all ::", "/relative/*", "?q=1", "https://[",
                    "https://exa mple/*", "https://a^b/*", "https://qov.example:99999/*",
                    "https://qov.example:port/*", "http{s}?://qov.example/*",
                    "https://qov.example/:id", "https://qov.example/(.*)",
                    "https://qov.example/*?", "https://qov.example/**",
                    "https://qov.example/a{b}", "https://qov.example/a:/b",
                    "https://qov.example/x\\", "https://[::1]/*"));

TEST(UrlPatternTest, ReportsUnsupportedSyntax) {
  const auto pattern = UrlPattern::parse("https://qov.example/:id");
  ASSERT_FALSE(pattern.has_value());
  EXPECT_NE(pattern.error().find("unsupported URL pattern syntax"), std::string::npos)
      << pattern.error();
}

}  // namespace
}  // namespace qov::url
