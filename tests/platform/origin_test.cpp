// The Origin header of page calls.

#include <gtest/gtest.h>

#include "ipc/origin.h"

namespace qov::platform {
namespace {

TEST(OriginHeader, RefusalsCarryTheTextThePageGets) {
  struct Case {
    std::optional<std::string_view> value;
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, "missing Origin header"},
      {std::string_view("https://app.qov.example\x01"), "Origin header value must be a string"},
      {std::string_view("https://app.qov.\xc3\xa9xample"), "Origin header value must be a string"},
      {std::string_view("https://app.qov.example\x7f"), "Origin header value must be a string"},
      {std::string_view(""), "Origin header is not a valid URL"},
      {std::string_view("null"), "Origin header is not a valid URL"},
      {std::string_view("https://"), "Origin header is not a valid URL"},
  };
  for (const auto& c : cases) {
    auto origin = parse_origin_header(c.value);
    ASSERT_FALSE(origin) << (c.value ? *c.value : "<absent>");
    EXPECT_EQ(origin.error(), c.error) << (c.value ? *c.value : "<absent>");
  }
}

TEST(OriginHeader, ParsesTheOriginsPagesSend) {
  struct Case {
    std::string_view value;
    const char* scheme;
    const char* host;
  };
  for (const auto& c : {Case{"qov-app://localhost", "qov-app", "localhost"},
                        Case{"https://app.qov.example", "https", "app.qov.example"},
                        Case{"https://APP.qov.example:443", "https", "app.qov.example"},
                        Case{"http://qov.example\t", "http", "qov.example"}}) {
    auto origin = parse_origin_header(c.value);
    ASSERT_TRUE(origin) << c.value;
    EXPECT_EQ(origin->scheme, c.scheme);
    EXPECT_EQ(origin->host, c.host);
  }
}

}  // namespace
}  // namespace qov::platform
