#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "url.h"

namespace qov::url {
namespace {

using std::nullopt;

struct ParseCase {
  std::string input;
  std::string href;
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool opaque_path = false;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, GivesComponentsAndHref) {
  const ParseCase& c = GetParam();
  const auto url = parse(c.input);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), c.href);
  EXPECT_EQ(url->scheme, c.scheme);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->path, c.path);
  EXPECT_EQ(url->query, c.query);
  EXPECT_EQ(url->fragment, c.fragment);
  EXPECT_EQ(url->opaque_path, c.opaque_path);
  // The serialization parses back to itself.
  const auto again = parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(
    Web, ParseTest,
    testing::Values(
        ParseCase{"https://qov.example/", "https://qov.example/", "https", "qov.example", nullopt,
                  "/", nullopt, nullopt},
        ParseCase{"https://APP.QOV.EXAMPLE/x", "https://app.qov.example/x", "https",
                  "app.qov.example", nullopt, "/x", nullopt, nullopt},
        ParseCase{"HTTPS://qov.example:443/", "https://qov.example/", "https", "qov.example",
                  nullopt, "/", nullopt, nullopt},
        ParseCase{"http://qov.example:0080/", "http://qov.example/", "http", "qov.example",
                  nullopt, "/", nullopt, nullopt},
        ParseCase{"http://qov.example:/", "http://qov.example/", "http", "qov.example", nullopt,
                  "/", nullopt, nullopt},
        ParseCase{"ws://qov.example:443/", "ws://qov.example:443/", "ws", "qov.example", 443, "/",
                  nullopt, nullopt},
        ParseCase{"https://user:pw@qov.example:8080/", "https://user:pw@qov.example:8080/",
                  "https", "qov.example", 8080, "/", nullopt, nullopt},
        ParseCase{"https://qov.example./", "https://qov.example./", "https", "qov.example.",
                  nullopt, "/", nullopt, nullopt},
        ParseCase{"https://app.qov.example", "https://app.qov.example/", "https",
                  "app.qov.example", nullopt, "/", nullopt, nullopt},
        ParseCase{"https://%41pp.qov.example/", "https://app.qov.example/", "https",
                  "app.qov.example", nullopt, "/", nullopt, nullopt},
        ParseCase{"https:qov.example", "https://qov.example/", "https", "qov.example", nullopt,
                  "/", nullopt, nullopt},
        ParseCase{"https:\\\\qov.example\\a\\b", "https://qov.example/a/b", "https",
                  "qov.example", nullopt, "/a/b", nullopt, nullopt},
        ParseCase{" \x01https://qov.example/a\tb\n?c\r \x1f", "https://qov.example/ab?c", "https",
                  "qov.example", nullopt, "/ab", "c", nullopt}));

INSTANTIATE_TEST_SUITE_P(
    PathQueryFragment, ParseTest,
    testing::Values(
        ParseCase{"https://qov.example/a/./b/../c", "https://qov.example/a/c", "https",
                  "qov.example", nullopt, "/a/c", nullopt, nullopt},
        ParseCase{"https://qov.example/%2e%2E/x/%2E", "https://qov.example/x/", "https",
                  "qov.example", nullopt, "/x/", nullopt, nullopt},
        ParseCase{"https://qov.example/a/.%2e", "https://qov.example/", "https", "qov.example",
                  nullopt, "/", nullopt, nullopt},
        ParseCase{"https://qov.example/a b?c d#e f", "https://qov.example/a%20b?c%20d#e%20f",
                  "https", "qov.example", nullopt, "/a%20b", "c%20d", "e%20f"},
        ParseCase{"https://qov.example/{x}^?'\"<#`", "https://qov.example/%7Bx%7D%5E?%27%22%3C#%60",
                  "https", "qov.example", nullopt, "/%7Bx%7D%5E", "%27%22%3C", "%60"},
        ParseCase{"https://qov.example/\xC3\xA9?\xC3\xA9", "https://qov.example/%C3%A9?%C3%A9",
                  "https", "qov.example", nullopt, "/%C3%A9", "%C3%A9", nullopt},
        ParseCase{"https://qov.example/%zz?%41", "https://qov.example/%zz?%41", "https",
                  "qov.example", nullopt, "/%zz", "%41", nullopt},
        ParseCase{"https://qov.example?#", "https://qov.example/?#", "https", "qov.example",
                  nullopt, "/", "", ""}));

INSTANTIATE_TEST_SUITE_P(
    Hosts, ParseTest,
    testing::Values(
        ParseCase{"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", nullopt, "/",
                  nullopt, nullopt},
        ParseCase{"http://127.1", "http://127.0.0.1/", "http", "127.0.0.1", nullopt, "/", nullopt,
                  nullopt},
        ParseCase{"http://0300.0250.1/", "http://192.168.0.1/", "http", "192.168.0.1", nullopt,
                  "/", nullopt, nullopt},
        ParseCase{"http://4294967295./", "http://255.255.255.255/", "http", "255.255.255.255",
                  nullopt, "/", nullopt, nullopt},
        ParseCase{"http://0x/", "http://0.0.0.0/", "http", "0.0.0.0", nullopt, "/", nullopt,
                  nullopt},
        ParseCase{"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "http", "[::1]", 8080,
                  "/", nullopt, nullopt},
        ParseCase{"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "http",
                  "[2001:db8::1:0:0:1]", nullopt, "/", nullopt, nullopt},
        ParseCase{"http://[1:0::]/", "http://[1::]/", "http", "[1::]", nullopt, "/", nullopt,
                  nullopt},
        ParseCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "http",
                  "[::ffff:c0a8:1]", nullopt, "/", nullopt, nullopt},
        ParseCase{"http://xn--fa-hia.example/", "http://xn--fa-hia.example/", "http",
                  "xn--fa-hia.example", nullopt, "/", nullopt, nullopt}));

INSTANTIATE_TEST_SUITE_P(
    OwnSchemes, ParseTest,
    testing::Values(
        ParseCase{"QOV://site/news?id=3#top", "qov://site/news?id=3#top", "qov", "site", nullopt,
                  "/news", "id=3", "top"},
        ParseCase{"qov://App", "qov://App", "qov", "App", nullopt, "", nullopt, nullopt},
        ParseCase{"qov://APP", "qov://APP", "qov", "APP", nullopt, "", nullopt, nullopt},
        ParseCase{"qov://app", "qov://app", "qov", "app", nullopt, "", nullopt, nullopt},
        ParseCase{"qov://app/x?y#z", "qov://app/x?y#z", "qov", "app", nullopt, "/x", "y", "z"},
        ParseCase{"qov://app:77/?'", "qov://app:77/?'", "qov", "app", 77, "/", "'", nullopt},
        ParseCase{"qov://a%20b\xC3\x84/", "qov://a%20b%C3%84/", "qov", "a%20b%C3%84", nullopt,
                  "/", nullopt, nullopt},
        ParseCase{"qov:///x", "qov:///x", "qov", "", nullopt, "/x", nullopt, nullopt},
        ParseCase{"qov:app", "qov:app", "qov", nullopt, nullopt, "app", nullopt, nullopt, true},
        ParseCase{"qov-app://localhost", "qov-app://localhost", "qov-app", "localhost", nullopt,
                  "", nullopt, nullopt},
        ParseCase{"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", "web+demo", nullopt,
                  nullopt, "//not-a-host/", nullopt, nullopt},
        ParseCase{"web+demo:/a/..//not-a-host/", "web+demo:/.//not-a-host/", "web+demo", nullopt,
                  nullopt, "//not-a-host/", nullopt, nullopt}));

INSTANTIATE_TEST_SUITE_P(
    OpaqueAndFile, ParseTest,
    testing::Values(
        ParseCase{"mailto:a@b", "mailto:a@b", "mailto", nullopt, nullopt, "a@b", nullopt, nullopt,
                  true},
        ParseCase{"about:blank", "about:blank", "about", nullopt, nullopt, "blank", nullopt,
                  nullopt, true},
        ParseCase{"data:text/plain,hi there", "data:text/plain,hi there", "data", nullopt,
                  nullopt, "text/plain,hi there", nullopt, nullopt, true},
        ParseCase{"data:a ?b", "data:a%20?b", "data", nullopt, nullopt, "a%20", "b", nullopt,
                  true},
        ParseCase{"blob:https://qov.example/0c1d", "blob:https://qov.example/0c1d", "blob",
                  nullopt, nullopt, "https://qov.example/0c1d", nullopt, nullopt, true},
        ParseCase{"tel:+84123456789", "tel:+84123456789", "tel", nullopt, nullopt, "+84123456789",
                  nullopt, nullopt, true},
        ParseCase{"file:///home/x", "file:///home/x", "file", "", nullopt, "/home/x", nullopt,
                  nullopt},
        ParseCase{"file://localhost/etc/..", "file:///", "file", "", nullopt, "/", nullopt,
                  nullopt},
        ParseCase{"file://Server/share", "file://server/share", "file", "server", nullopt,
                  "/share", nullopt, nullopt},
        ParseCase{"file:/C|/x/../..", "file:///C:/", "file", "", nullopt, "/C:/", nullopt,
                  nullopt}));

TEST(ParseTest, KeepsCredentialsPercentEncoded) {
  const auto url = parse("https://us er:p@ss:w@qov.example/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username, "us%20er");
  EXPECT_EQ(url->password, "p%40ss%3Aw");
  EXPECT_EQ(url->host, "qov.example");
  EXPECT_EQ(url->href(), "https://us%20er:p%40ss%3Aw@qov.example/");
}

class ParseFailureTest : public testing::TestWithParam<std::string> {};

TEST_P(ParseFailureTest, Refuses) { EXPECT_EQ(parse(GetParam()), nullopt); }

INSTANTIATE_TEST_SUITE_P(
    All, ParseFailureTest,
    testing::Values("", "   ", "not a url", "/relative", "1http://x/", "https://", "https:///",
                    "https://?x", "https://user@/", "https://:443/", "http://exa mple.com",
                    "https://a<b.example/", "https://a^b.example/", "https://a%25b.example/",
                    "https://a%00b.example/", "https://qov.example:65536/",
                    "https://qov.example:8a/", "https://qov.example:99999999999999999999/",
                    "https://ex\xC3\xA4mple.com/", "https://%C3%A9.com/", "https://\xFF.com/",
                    "http://1.2.3.256/", "http://1.2.3.4.5/", "http://example.255/",
                    "http://09/", "http://0x100000000/", "http://[::1/", "http://[1:2:3]/",
                    "http://[1::2::3]/", "http://[::1.2.3]/", "http://[::01.2.3.4]/",
                    "http://[www.example]/", "qov://a b/", "qov://a^b/", "qov://a|b/",
                    "qov://app:x/", "file://host:80/"));

TEST(SchemeTest, KnowsSpecialSchemesAndDefaultPorts) {
  for (const char* scheme : {"http", "https", "ws", "wss", "ftp", "file"}) {
    EXPECT_TRUE(is_special_scheme(scheme)) << scheme;
  }
  for (const char* scheme : {"qov", "qov-app", "HTTP", "mailto", ""}) {
    EXPECT_FALSE(is_special_scheme(scheme)) << scheme;
  }
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), nullopt);
  EXPECT_EQ(default_port("qov"), nullopt);
}

}  // namespace
}  // namespace qov::url
