// Request targets: the three forms, what is kept of each, and the failure texts.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/request_target.h"

namespace qov::platform::http {
namespace {

struct Parsed {
  const char* text;
  const char* scheme;
  bool has_authority;
  const char* host;
  std::optional<std::uint16_t> port;
  const char* path;
  std::optional<std::string> query;
  const char* path_and_query;
};

TEST(RequestTarget, KeepsSchemeAuthorityPathAndQueryAndDropsTheFragment) {
  const Parsed cases[] = {
      {"http://127.0.0.1:4488/a/b?c=1&d", "http", true, "127.0.0.1", 4488, "/a/b", "c=1&d", "/a/b?c=1&d"},
      {"https://127.0.0.1:4490/a?q=1#frag", "https", true, "127.0.0.1", 4490, "/a", "q=1", "/a?q=1"},
      {"HTTP+x.y-z://h", "HTTP+x.y-z", true, "h", std::nullopt, "", std::nullopt, "/"},
      {"http://127.0.0.1:4488", "http", true, "127.0.0.1", 4488, "", std::nullopt, "/"},
      {"http://127.0.0.1:4488?x", "http", true, "127.0.0.1", 4488, "", "x", "?x"},
      {"http://127.0.0.1:4488#f", "http", true, "127.0.0.1", 4488, "", std::nullopt, "/"},
      {"http://127.0.0.1:/x", "http", true, "127.0.0.1", std::nullopt, "/x", std::nullopt, "/x"},
      {"http://user:pw@127.0.0.1:4489/", "http", true, "127.0.0.1", 4489, "/", std::nullopt, "/"},
      {"http://[::1]:4488/", "http", true, "[::1]", 4488, "/", std::nullopt, "/"},
      {"http://[v1.x:y]/", "http", true, "[v1.x:y]", std::nullopt, "/", std::nullopt, "/"},
      {"http://localhost:00004488/", "http", true, "localhost", 4488, "/", std::nullopt, "/"},
      {"http://127.0.0.%31:4488/", "http", true, "127.0.0.%31", 4488, "/", std::nullopt, "/"},
      {"http://h:65535", "http", true, "h", 65535, "", std::nullopt, "/"},
      {"http://h:0", "http", true, "h", 0, "", std::nullopt, "/"},
      {"127.0.0.1:4488", "", true, "127.0.0.1", 4488, "", std::nullopt, "/"},
      {"127.0.0.1:4488?a=b", "", true, "127.0.0.1", 4488, "", "a=b", "?a=b"},
      {"localhost:4490", "", true, "localhost", 4490, "", std::nullopt, "/"},
      {"/", "", false, "", std::nullopt, "/", std::nullopt, "/"},
      {"/a/../b?x=/y?z#w", "", false, "", std::nullopt, "/a/../b", "x=/y?z", "/a/../b?x=/y?z"},
      {"//x", "", false, "", std::nullopt, "//x", std::nullopt, "//x"},
      // Characters that pages' URL objects leave unescaped in paths and queries.
      {"http://h:1/{a}|^`?q={\"b\"}", "http", true, "h", 1, "/{a}|^`", "q={\"b\"}", "/{a}|^`?q={\"b\"}"},
  };
  for (const auto& c : cases) {
    auto t = parse_request_target(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error();
    EXPECT_EQ(t->scheme, c.scheme) << c.text;
    EXPECT_EQ(t->has_authority, c.has_authority) << c.text;
    EXPECT_EQ(t->host, c.host) << c.text;
    EXPECT_EQ(t->port, c.port) << c.text;
    EXPECT_EQ(t->path, c.path) << c.text;
    EXPECT_EQ(t->query, c.query) << c.text;
    EXPECT_EQ(t->path_and_query(), c.path_and_query) << c.text;
  }
}

TEST(RequestTarget, RefusesMalformedTargetsWithTheirTexts) {
  const std::string long_scheme(65, 'a');
  const std::string longest_scheme(64, 'a');
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"", "empty string"},
      {"/" + std::string(65533, 'a'), nullptr},
      {"/" + std::string(65534, 'a'), "uri too long"},
      {"http://127.0.0.1:4488/a b", "invalid uri character"},
      {" http://127.0.0.1:4488/", "invalid uri character"},
      {"http://127.0.0.1:4488/\t", "invalid uri character"},
      {"http://127.0.0.1:4488/\x7f", "invalid uri character"},
      {"http://127.0.0.1:4488/\xc3\xa9", "invalid uri character"},
      {std::string("http://127.0.0.1:4488/\0", 23), "invalid uri character"},
      {"http://127.0.0.1:4488/a#b#c", "invalid uri character"},
      {"http://127.0.0.1{:4488/", "invalid uri character"},
      {"http://h\"x/", "invalid uri character"},
      {"1http://h/", "invalid scheme"},
      {"ht_tp://h/", "invalid scheme"},
      {"://h/", "invalid scheme"},
      {long_scheme + "://h/", "scheme too long"},
      {longest_scheme + "://h/", nullptr},
      {"http:///a", "invalid authority"},
      {"http://?a", "invalid authority"},
      {"http://:4488/", "invalid authority"},
      {"http://a@b@127.0.0.1:4488/", "invalid authority"},
      {"http://[::1/", "invalid authority"},
      {"http://[not-v6]:4488/", "invalid authority"},
      {"http://[::1]x:4488/", "invalid authority"},
      {"http://h]:4488/", "invalid authority"},
      {"http://h%4:4488/", "invalid authority"},
      {"http://u[@h:4488/", "invalid authority"},
      {"http://127.0.0.1:65536/", "invalid port"},
      {"http://127.0.0.1:99999999999999999999/", "invalid port"},
      {"http://127.0.0.1:44a8/", "invalid port"},
      {"http://127.0.0.1:-1/", "invalid port"},
      {"http://127.0.0.1:44:88/", "invalid port"},
      {"127.0.0.1:4488/a", "invalid format"},
      {"127.0.0.1", "invalid format"},
      {"*", "invalid format"},
      {"user@127.0.0.1:4488", "invalid authority"},
      {"127.0.0.1:x", "invalid port"},
      {"mailto:a@b", "invalid authority"},
  };
  for (const auto& c : cases) {
    auto t = parse_request_target(c.text);
    if (!c.error) {
      EXPECT_TRUE(t) << c.text.substr(0, 80) << ": " << (t ? "" : t.error());
    } else {
      ASSERT_FALSE(t) << c.text.substr(0, 80);
      EXPECT_EQ(t.error(), c.error) << c.text.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace qov::platform::http
