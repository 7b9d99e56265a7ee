// A page call's request headers, read in one pass: look-ups ignore the case of
// names, repeats are joined as the engine joins them, and a request with many
// headers reads the same as one with few.

#include "ipc/request_headers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qov::platform {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string lowered(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

Pairs listed(const CallHeaders& headers) {
  Pairs out;
  for (const auto& [name, value] : headers) out.emplace_back(name, value);
  return out;
}

struct OwnedHeaders {
  explicit OwnedHeaders(const Pairs& pairs) : raw(soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST)) {
    for (const auto& [name, value] : pairs) soup_message_headers_append(raw, name.c_str(), value.c_str());
  }
  ~OwnedHeaders() { soup_message_headers_unref(raw); }
  OwnedHeaders(const OwnedHeaders&) = delete;
  OwnedHeaders& operator=(const OwnedHeaders&) = delete;
  SoupMessageHeaders* raw;
};

Pairs page_call_headers() {
  return {{"Content-Type", "application/json"},  {"Origin", "qov-app://localhost"},
          {"Referer", "qov-app://localhost/"},   {"Accept", "*/*"},
          {"User-Agent", "Mozilla/5.0"},         {"Qov-Invoke-Key", "k3y"},
          {"qov-callback", "1"},                 {"qov-error", "2"},
          {"X-Page", "a"},                       {"x-page", "b"}};
}

TEST(RequestHeaders, LookUpsAndTheCommandsMapMatchTheEnginesList) {
  Pairs many = page_call_headers();
  for (int i = 0; i < 40; ++i) many.emplace_back("x-filler-" + std::to_string(i), "v");
  many.emplace_back("X-PAGE", "c");  // a repeat past the ones held
  struct Case {
    const char* what;
    Pairs pairs;
    const char* x_page;    // joined repeats
    std::size_t map_size;  // repeats in one entry, two names left out
  };
  const Case cases[] = {{"a page call", page_call_headers(), "a, b", 7}, {"fifty headers", many, "a, b, c", 47}};
  for (const Case& c : cases) {
    OwnedHeaders owned(c.pairs);
    const RequestHeaders headers(owned.raw);
    EXPECT_EQ(headers.get("origin"), "qov-app://localhost") << c.what;
    EXPECT_EQ(headers.get("qov-invoke-key"), "k3y") << c.what;
    EXPECT_EQ(headers.get("content-type"), "application/json") << c.what;
    EXPECT_EQ(headers.get("x-page"), c.x_page) << c.what;
    EXPECT_EQ(headers.get("x-pag"), std::nullopt) << c.what;
    EXPECT_EQ(headers.get("qov-body-length"), std::nullopt) << c.what;

    const CallHeaders command = headers.to_call_headers("qov-invoke-key", "qov-callback");
    EXPECT_EQ(command.size(), c.map_size) << c.what;
    EXPECT_EQ(command.get("x-page"), c.x_page) << c.what;
    EXPECT_EQ(command.get("user-agent"), "Mozilla/5.0") << c.what;
    EXPECT_FALSE(command.contains("qov-invoke-key")) << c.what;
    EXPECT_FALSE(command.contains("qov-callback")) << c.what;
    EXPECT_TRUE(command.contains("qov-error")) << c.what;
    // Every other header as the engine lists it, lower-cased and in name order.
    std::map<std::string, std::string> expected;
    for (const auto& [name, value] : c.pairs) {
      const std::string lower = lowered(name);
      if (lower == "qov-invoke-key" || lower == "qov-callback") continue;
      auto [it, fresh] = expected.try_emplace(lower, value);
      if (!fresh) it->second.append(", ").append(value);
    }
    EXPECT_EQ(listed(command), Pairs(expected.begin(), expected.end())) << c.what;
  }
  const RequestHeaders none(nullptr);
  EXPECT_EQ(none.get("origin"), std::nullopt);
  EXPECT_TRUE(none.to_call_headers("a", "b").empty());
}

}  // namespace
}  // namespace qov::platform
