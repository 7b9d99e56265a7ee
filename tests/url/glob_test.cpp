#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "glob.h"

namespace qov::url {
namespace {

struct GlobCase {
  std::string pattern;
  std::string text;
  bool matches;
};

void PrintTo(const GlobCase& c, std::ostream* os) {
  *os << '"' << c.pattern << "\" vs \"" << c.text << '"';
}

class GlobTest : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobTest, Matches) {
  const GlobCase& c = GetParam();
  EXPECT_EQ(glob_match(c.pattern, c.text), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    All, GlobTest,
    testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "Main", false},
                    GlobCase{"main", "main2", false}, GlobCase{"main", "mai", false},
                    GlobCase{"", "", true}, GlobCase{"", "x", false}, GlobCase{"*", "", true},
                    GlobCase{"*", "a/b?c", true}, GlobCase{"**", "x", true},
                    GlobCase{"mailto:*", "mailto:a@b", true},
                    GlobCase{"mailto:*", "MAILTO:a@b", false},
                    GlobCase{"https://*", "https://qov.example/a/b", true},
                    GlobCase{"https://*", "http://qov.example/", false},
                    GlobCase{"a*b*c", "abc", true}, GlobCase{"a*b*c", "aXbYc", true},
                    GlobCase{"a*b*c", "acb", false}, GlobCase{"a*b*c", "abcb", false},
                    GlobCase{"*a", "ba", true}, GlobCase{"a*a", "a", false},
                    GlobCase{"a*a", "aa", true}, GlobCase{"a?c", "abc", false},
                    GlobCase{"a?c", "a?c", true}, GlobCase{"[ab]", "a", false},
                    GlobCase{"*ab*ab*", "aab-aab", true}, GlobCase{"*aab", "aaab", true}));

// Many wildcards against a long near-miss: a backtracking matcher would not finish.
TEST(GlobTest, NearMissWithManyWildcardsEnds) {
  const std::string text(20000, 'a');
  EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", text));
  EXPECT_TRUE(glob_match("*a*a*a*a*a*a*a*a*a*a*a*a*", text));
}

TEST(GlobTest, MatchesSplitPieces) {
  const std::vector<std::string> pieces = {"a", "*", ""};  // "a" then a literal "*" then any run
  EXPECT_TRUE(match_pieces(pieces, "a*"));
  EXPECT_TRUE(match_pieces(pieces, "ax*y"));
  EXPECT_FALSE(match_pieces(pieces, "axy"));
  EXPECT_FALSE(match_pieces(std::vector<std::string>{}, ""));
}

}  // namespace
}  // namespace qov::url
