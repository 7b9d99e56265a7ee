#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "url.h"

namespace qov::url {
namespace {

using std::nullopt;

struct SetterCase {
  std::string name;
  std::string start;
  std::function<void(Url&)> edit;
  std::string href;
};

void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

class SetterTest : public testing::TestWithParam<SetterCase> {};

TEST_P(SetterTest, Rewrites) {
  const SetterCase& c = GetParam();
  auto url = parse(c.start);
  ASSERT_TRUE(url.has_value());
  c.edit(*url);
  EXPECT_EQ(url->href(), c.href);
  const auto again = parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(
    All, SetterTest,
    testing::Values(
        SetterCase{"all_three", "https://qov.example/",
                   [](Url& u) {
                     u.set_pathname("/news");
                     u.set_query("id=3");
                     u.set_fragment("top");
                   },
                   "https://qov.example/news?id=3#top"},
        SetterCase{"empty_path_special", "https://qov.example/a/b",
                   [](Url& u) { u.set_pathname(""); }, "https://qov.example/"},
        SetterCase{"relative_path_gets_slash", "https://qov.example/",
                   [](Url& u) { u.set_pathname("a b/../c"); }, "https://qov.example/c"},
        SetterCase{"path_encodes_separators", "https://qov.example/",
                   [](Url& u) { u.set_pathname("/?x#y"); }, "https://qov.example/%3Fx%23y"},
        SetterCase{"path_keeps_query", "https://qov.example/a?q#f",
                   [](Url& u) { u.set_pathname("/b"); }, "https://qov.example/b?q#f"},
        SetterCase{"path_on_own_scheme", "qov://app",
                   [](Url& u) { u.set_pathname("/news"); }, "qov://app/news"},
        SetterCase{"empty_path_own_scheme", "qov://app/x",
                   [](Url& u) { u.set_pathname(""); }, "qov://app"},
        SetterCase{"opaque_path_unchanged", "mailto:a@b",
                   [](Url& u) { u.set_pathname("/x"); }, "mailto:a@b"},
        SetterCase{"query_removed", "https://qov.example/?a#f",
                   [](Url& u) { u.set_query(nullopt); }, "https://qov.example/#f"},
        SetterCase{"query_empty_kept", "https://qov.example/",
                   [](Url& u) { u.set_query(""); }, "https://qov.example/?"},
        SetterCase{"query_encoded", "https://qov.example/",
                   [](Url& u) { u.set_query("a b#c'"); }, "https://qov.example/?a%20b%23c%27"},
        SetterCase{"query_leading_mark_is_text", "https://qov.example/",
                   [](Url& u) { u.set_query("?a"); }, "https://qov.example/??a"},
        SetterCase{"query_own_scheme_keeps_quote", "qov://app/",
                   [](Url& u) { u.set_query("'"); }, "qov://app/?'"},
        SetterCase{"fragment_removed", "https://qov.example/#f",
                   [](Url& u) { u.set_fragment(nullopt); }, "https://qov.example/"},
        SetterCase{"fragment_empty_kept", "https://qov.example/",
                   [](Url& u) { u.set_fragment(""); }, "https://qov.example/#"},
        SetterCase{"fragment_encoded", "https://qov.example/",
                   [](Url& u) { u.set_fragment("a b#`"); }, "https://qov.example/#a%20b#%60"}));

// A deep link's path, query and fragment carried over to an https base, as the router does.
struct DeepLinkCase {
  std::string link;
  std::string base;
  std::string target;
};

void PrintTo(const DeepLinkCase& c, std::ostream* os) { *os << '"' << c.link << '"'; }

class DeepLinkTest : public testing::TestWithParam<DeepLinkCase> {};

TEST_P(DeepLinkTest, CarriesPathQueryAndFragment) {
  const DeepLinkCase& c = GetParam();
  const auto link = parse(c.link);
  auto target = parse(c.base);
  ASSERT_TRUE(link.has_value());
  ASSERT_TRUE(target.has_value());
  target->set_pathname(link->path);
  target->set_query(link->query);
  target->set_fragment(link->fragment);
  EXPECT_EQ(target->href(), c.target);
}

INSTANTIATE_TEST_SUITE_P(
    All, DeepLinkTest,
    testing::Values(
        DeepLinkCase{"qov://site/news?id=3#top", "https://qov.example/",
                     "https://qov.example/news?id=3#top"},
        DeepLinkCase{"QOV://site/news?id=3#top", "https://qov.example/",
                     "https://qov.example/news?id=3#top"},
        DeepLinkCase{"qov://app", "https://app.qov.example/", "https://app.qov.example/"},
        DeepLinkCase{"qov://app?#", "https://app.qov.example/", "https://app.qov.example/?#"},
        DeepLinkCase{"qov://u:p@app:99/a/../b?x='y'", "https://app.qov.example/",
                     "https://app.qov.example/b?x=%27y%27"}));

}  // namespace
}  // namespace qov::url
