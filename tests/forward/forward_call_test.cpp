// The forwarding command's checks before anything is sent, and the frame it
// answers with: the rejection texts, the method, header and body rules, and the
// frame's bytes.

#include <string>

#include "forward_support.h"
#include "helper/forward_request.h"
#include "helper/reply_frame.h"

namespace qov::test {
namespace {

using nlohmann::json;
using Headers = std::map<std::string, std::string>;

const std::string kRefusal = "Chỉ chuyển tiếp tới QOV Helper (127.0.0.1:4488–4496)";

TEST(ForwardCall, RefusesWhatCannotBeAssembledWithItsText) {
  std::string many_headers = "{";
  for (int i = 0; i <= 32768; ++i) many_headers += (i ? ",\"h" : "\"h") + std::to_string(i) + "\":\"v\"";
  many_headers += "}";
  struct Case {
    Headers headers;
    const char* rejection;
  };
  const Case cases[] = {
      {{}, "thiếu x-qovh-url"},
      {{{"x-qovh-method", "GET"}}, "thiếu x-qovh-url"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/\xc3\xa9"}}, "thiếu x-qovh-url"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/\x01"}}, "thiếu x-qovh-url"},
      {{{"x-qovh-url", ""}}, "empty string"},
      {{{"x-qovh-url", ""}, {"x-qovh-method", ""}}, "invalid HTTP method"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/"}, {"x-qovh-method", ""}}, "invalid HTTP method"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/"}, {"x-qovh-method", "GE T"}}, "invalid HTTP method"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/"}, {"x-qovh-method", "GET/1"}}, "invalid HTTP method"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/" + std::string(65520, 'a')}}, "uri too long"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/a b"}}, "invalid uri character"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/a\tb"}}, "invalid uri character"},
      {{{"x-qovh-url", "9http://127.0.0.1:4488/"}}, "invalid scheme"},
      {{{"x-qovh-url", std::string(65, 'h') + "://127.0.0.1:4488/"}}, "scheme too long"},
      {{{"x-qovh-url", "http://a@b@127.0.0.1:4488/"}}, "invalid authority"},
      {{{"x-qovh-url", "http://127.0.0.1:70000/"}}, "invalid port"},
      {{{"x-qovh-url", "127.0.0.1:4488/a"}}, "invalid format"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/"}, {"x-qovh-headers", R"({"bad name":"1"})"}},
       "invalid HTTP header name"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/"}, {"x-qovh-headers", R"({"":"1"})"}}, "invalid HTTP header name"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/"}, {"x-qovh-headers", R"({"x-a":"1\n2"})"}},
       "failed to parse header value"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/"}, {"x-qovh-headers", R"({"x-a":"\u007f"})"}},
       "failed to parse header value"},
      {{{"x-qovh-url", "http://127.0.0.1:4488/"}, {"x-qovh-headers", many_headers}}, "max size reached"},
  };
  for (const auto& c : cases) {
    const ForwardOutcome out = call_helper_http(c.headers);
    EXPECT_EQ(out.rejection, c.rejection) << json(c.headers).dump().substr(0, 200);
  }
}

// Requests that pass the checks, looked at before anything is sent.
TEST(ForwardCall, ReadsMethodHeadersAndBodyAsTheRulesSay) {
  const auto read = [](Headers headers, platform::Payload payload) {
    headers.emplace("x-qovh-url", "http://127.0.0.1:4488/p");
    platform::Message message;
    message.headers = platform::CallHeaders::from(headers);
    message.payload = std::move(payload);
    auto request = helper::read_forward_call(message);
    EXPECT_TRUE(request) << request.error();
    return request ? *request : helper::ForwardRequest{};
  };
  using Sent = std::vector<platform::http::Header>;
  const auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };

  // Method: absent or not plain text means GET; anything else is sent as written.
  EXPECT_EQ(read({}, json::object()).method, "GET");
  EXPECT_EQ(read({{"x-qovh-method", "P\xc3\xa9ST"}}, json::object()).method, "GET");
  EXPECT_EQ(read({{"x-qovh-method", "get"}}, json::object()).method, "get");
  EXPECT_EQ(read({{"x-qovh-method", "PROPFIND"}}, json::object()).method, "PROPFIND");

  // Headers: a JSON object of strings, names lower-cased, both spellings kept; anything
  // else sends none.
  EXPECT_EQ(read({{"x-qovh-headers", R"( {"X-A":"1","x-a":"2","x-b":"\u00e9\t"} )"}}, json::object()).headers,
            (Sent{{"x-a", "1"}, {"x-a", "2"}, {"x-b", "\xc3\xa9\t"}}));
  EXPECT_EQ(read({{"x-qovh-headers", R"({"x-a":"1","x-a":"2"})"}}, json::object()).headers, (Sent{{"x-a", "2"}}));
  for (const char* unusable : {R"(["x-a","1"])", R"({"x-a":"1","x-n":2})", R"({"x-a":null})", "not json",
                               R"({"x-a":"1"} x)", "{\"x-a\":\"\xc3\xa9\"}", ""}) {
    EXPECT_EQ(read({{"x-qovh-headers", unusable}}, json::object()).headers, Sent{}) << unusable;
  }

  // Body: raw bytes unchanged, JSON as compact text with sorted keys, null as nothing.
  EXPECT_EQ(read({}, Bytes{0, 255, 'a'}).body, (Bytes{0, 255, 'a'}));
  EXPECT_EQ(read({}, Bytes{}).body, Bytes{});
  EXPECT_EQ(read({}, json(nullptr)).body, Bytes{});
  EXPECT_EQ(read({}, json{{"a", 1}}).body, bytes(R"({"a":1})"));
  EXPECT_EQ(read({}, json::parse(R"({"b": [1, 2.5, "c"], "a": {"z": null, "y": true}})")).body,
            bytes(R"({"a":{"y":true,"z":null},"b":[1,2.5,"c"]})"));
  EXPECT_EQ(read({}, json("xin chào")).body, bytes("\"xin chào\""));
  EXPECT_EQ(read({}, json::object()).body, bytes("{}"));
}

TEST(ForwardCall, RawBodyIsMovedNotCopied) {
  platform::Message message;
  message.headers = {{"x-qovh-url", "http://127.0.0.1:4488/"}};
  Bytes body(1 << 20, 7);
  const std::uint8_t* data = body.data();
  message.payload = std::move(body);
  auto request = helper::read_forward_call(message);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body.data(), data);
}

TEST(ReplyFrame, ForeignTargetRefusalHasExactlyTheDocumentedBytes) {
  const std::string json_part = R"({"headers":{"content-type":"text/plain; charset=utf-8"},"status":403})";
  ASSERT_EQ(json_part.size(), 69u);
  ASSERT_EQ(kRefusal.size(), 62u);
  Bytes expected{0x00, 0x00, 0x00, 0x45};
  expected.insert(expected.end(), json_part.begin(), json_part.end());
  expected.insert(expected.end(), kRefusal.begin(), kRefusal.end());
  ASSERT_EQ(expected.size(), 135u);

  for (const char* target : {"http://localhost:4488/", "http://127.0.0.1/", "http://127.0.0.1:4487/",
                             "http://127.0.0.1:4497/", "http://127.0.0.2:4488/", "http://[::1]:4488/",
                             "http://127.0.0.1:/", "/echo", "localhost:4488", "http://127.0.0.%31:4488/"}) {
    const ForwardOutcome out = call_helper_http({{"x-qovh-url", target}});
    EXPECT_EQ(out.raw, expected) << target;
  }
}

TEST(ReplyFrame, HeadersAreFilteredSortedAndTheLastRepeatWins) {
  const helper::ForwardAnswer answer{
      302,
      {{"Set-Cookie", "a=1"}, {"location", "/x"}, {"set-cookie", "b=2"}, {"X-Bin", "caf\xc3\xa9"},
       {"x-ctl", "a\x01"}, {"x-del", "\x7f"}, {"x-quote", "a\"b\\c\td"}, {"A-First", ""}, {"b\xc3\xa9", "v"}},
      Bytes{'b', 'o', 'd', 'y', 0}};
  const Bytes bytes = helper::helper_reply_frame(answer);
  const auto frame = parse_frame(bytes);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->json_text,
            R"({"headers":{"a-first":"","location":"/x","set-cookie":"b=2","x-quote":"a\"b\\c\td"},"status":302})");
  EXPECT_EQ(frame->body, std::string("body\0", 5));

  // An empty body: the frame ends right after its JSON part.
  const Bytes empty = helper::helper_reply_frame({204, {}, {}});
  EXPECT_EQ(std::string(empty.begin() + 4, empty.end()), R"({"headers":{},"status":204})");

  EXPECT_EQ(helper::response_header_pair("Content-Type", "a\tb"), (std::pair<std::string, std::string>{"content-type", "a\tb"}));
  EXPECT_EQ(helper::response_header_pair("x", "\xff"), std::nullopt);
}

}  // namespace
}  // namespace qov::test
