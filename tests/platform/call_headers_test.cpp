// A call's headers as a command reads them: names in lower case and in byte order,
// a repeated name once with its values joined in their order, look-ups by the
// lower-case name, and a set that owns its bytes wherever it moves.

#include "ipc/call_headers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qov::platform {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs listed(const CallHeaders& headers) {
  Pairs out;
  for (const auto& [name, value] : headers) out.emplace_back(name, value);
  return out;
}

// The same pairs read into a map of lower-case names, repeats appended with ", ".
Pairs as_map(const Pairs& given) {
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : given) {
    std::string key = name;
    for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    auto [it, fresh] = map.try_emplace(std::move(key), value);
    if (!fresh) it->second.append(", ").append(value);
  }
  return Pairs(map.begin(), map.end());
}

Pairs many_headers() {
  Pairs out;
  for (int i = 99; i >= 0; --i) out.emplace_back("X-Filler-" + std::to_string(i), std::string(i % 7, 'v'));
  out.emplace_back("x-filler-7", "again");  // a repeat far from its first
  out.emplace_back("Origin", "qov-app://localhost");
  return out;
}

TEST(CallHeaders, ReadLikeAMapOfLowerCaseNames) {
  struct Case {
    const char* what;
    Pairs given;
    Pairs listed;  // empty: as the map of the same pairs lists them
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one", {{"Origin", "qov-app://localhost"}}, {{"origin", "qov-app://localhost"}}},
      {"names lower-cased, in byte order",
       {{"X-B", "2"}, {"Content-Type", "application/json"}, {"accept", "*/*"}},
       {{"accept", "*/*"}, {"content-type", "application/json"}, {"x-b", "2"}}},
      {"repeats joined in their order, whatever their case",
       {{"x-page", "a"}, {"Other", "o"}, {"X-PAGE", "b"}, {"X-Page", "c"}},
       {{"other", "o"}, {"x-page", "a, b, c"}}},
      {"empty values", {{"x-empty", ""}, {"x-e", ""}, {"X-E", "z"}}, {{"x-e", ", z"}, {"x-empty", ""}}},
      {"a shorter name first", {{"x-ab", "2"}, {"x-a", "1"}, {"x", "0"}}, {{"x", "0"}, {"x-a", "1"}, {"x-ab", "2"}}},
      {"names alike in their first bytes",
       {{"Sec-Fetch-Site", "s"}, {"sec-fetch-mode", "m"}, {"SEC-FETCH-DEST", "d"}, {"Sec-Fetch-Mode", "m2"},
        {"sec-fetch-", "p"}},
       {{"sec-fetch-", "p"}, {"sec-fetch-dest", "d"}, {"sec-fetch-mode", "m, m2"}, {"sec-fetch-site", "s"}}},
      {"bytes above 0x7f after every letter", {{"\xc3\xa9", "1"}, {"Z", "2"}}, {{"z", "2"}, {"\xc3\xa9", "1"}}},
      {"many headers", many_headers(), {}},
  };
  for (const Case& c : cases) {
    std::vector<CallHeaders::Field> fields;
    for (const auto& [name, value] : c.given) fields.push_back({name, value});
    const CallHeaders headers(fields);
    const Pairs expected = c.listed.empty() ? as_map(c.given) : c.listed;
    EXPECT_EQ(expected, as_map(c.given)) << c.what;
    EXPECT_EQ(listed(headers), expected) << c.what;
    EXPECT_EQ(headers.size(), expected.size()) << c.what;
    EXPECT_EQ(headers.empty(), expected.empty()) << c.what;
    for (const auto& [name, value] : expected) {
      EXPECT_EQ(headers.get(name), value) << c.what << ": " << name;
      EXPECT_TRUE(headers.contains(name)) << c.what << ": " << name;
    }
    for (const char* absent : {"x-absent", "", "x-pag", "x-pagee", "X-Page", "Origin", "\xc3\x89"}) {
      EXPECT_EQ(headers.get(absent), std::nullopt) << c.what << ": " << absent;
      EXPECT_FALSE(headers.contains(absent)) << c.what << ": " << absent;
    }
  }
}

TEST(CallHeaders, BuiltFromAListOrAMapAlike) {
  const std::map<std::string, std::string> map{{"X-Qovh-Url", "/a"}, {"x-qovh-method", "PUT"}};
  const CallHeaders from_map = CallHeaders::from(map);
  const CallHeaders from_list{{"x-qovh-method", "PUT"}, {"X-Qovh-Url", "/a"}};
  const Pairs expected{{"x-qovh-method", "PUT"}, {"x-qovh-url", "/a"}};
  EXPECT_EQ(listed(from_map), expected);
  EXPECT_EQ(listed(from_list), expected);
  EXPECT_EQ(listed(CallHeaders{}), Pairs{});
  EXPECT_TRUE(CallHeaders{}.empty());
  EXPECT_EQ(CallHeaders{}.get("x"), std::nullopt);
}

TEST(CallHeaders, OwnItsBytesWhenCopiedMovedAndReadOnAnotherThread) {
  // A short set fits the buffer's own inline bytes, a long one does not: both must
  // survive a move.
  for (const Pairs& given : {Pairs{{"a", "b"}}, many_headers()}) {
    std::vector<std::string> names;  // the given bytes, overwritten once the set is built
    std::vector<CallHeaders::Field> fields;
    std::vector<std::string> values;
    for (const auto& [name, value] : given) {
      names.push_back(name);
      values.push_back(value);
    }
    for (std::size_t i = 0; i < names.size(); ++i) fields.push_back({names[i], values[i]});
    CallHeaders built(fields);
    for (auto& s : names) std::fill(s.begin(), s.end(), '#');
    for (auto& s : values) std::fill(s.begin(), s.end(), '#');

    const CallHeaders copy = built;
    CallHeaders moved = std::move(built);
    Pairs read_there;
    std::thread([&read_there, taken = std::move(moved)] { read_there = listed(taken); }).join();
    EXPECT_EQ(read_there, as_map(given));
    EXPECT_EQ(listed(copy), as_map(given));
  }
}

}  // namespace
}  // namespace qov::platform
