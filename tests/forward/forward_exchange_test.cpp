// Forwarding to a real stand-in companion on the companion's ports: what is sent,
// what comes back in the frame, and the forwarder's own answers.

#include <algorithm>
#include <future>
#include <string>

#include "forward_support.h"

namespace qov::test {
namespace {

using nlohmann::json;
using Headers = std::map<std::string, std::string>;

class ForwardExchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    first_ = new Standin(4488);
    second_ = new Standin(4490, {{"STANDIN_HEALTH_STATUS", "500"}});
  }
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
  }
  void SetUp() override {
    ASSERT_TRUE(first_->ready() && second_->ready()) << "the stand-ins did not start";
  }

  // Forwards and expects a frame.
  static Frame forward(Headers headers, platform::Payload payload = json(nullptr)) {
    ForwardOutcome out = call_helper_http(std::move(headers), std::move(payload));
    if (out.rejection) ADD_FAILURE() << "rejected: " << *out.rejection;
    return out.frame.value_or(Frame{});
  }
  // The stand-in's echo of what it received.
  static json echo(Headers headers, platform::Payload payload = json(nullptr)) {
    const Frame f = forward(std::move(headers), std::move(payload));
    EXPECT_EQ(f.head["status"], 200) << f.json_text << f.body;
    return json::parse(f.body, nullptr, false);
  }

  static inline Standin* first_ = nullptr;
  static inline Standin* second_ = nullptr;
};

TEST_F(ForwardExchange, SendsPlainHttpToTheNamedPortWithPathAndQueryOnly) {
  const json got = echo({{"x-qovh-url", "https://user:pw@127.0.0.1:4490/echo?q=1&r=%20#frag"}});
  EXPECT_EQ(got["method"], "GET");
  EXPECT_EQ(got["url"], "/echo?q=1&r=%20");
  EXPECT_EQ(got["headers"]["host"], "127.0.0.1:4490");
  EXPECT_FALSE(got["headers"].contains("authorization"));

  // Only an authority: the path "/", which the stand-in does not know.
  const Frame root = forward({{"x-qovh-url", "127.0.0.1:4488"}});
  EXPECT_EQ(root.head["status"], 404);
  EXPECT_EQ(root.body, "not found");

  // Paths and queries are sent as written.
  for (const char* written :
       {"/echo/../echo", "/x/%2e%2E/./echo", "/echo?q={\"a\":[1]}|^`&r=%zz", "/echo?", "/echo?<a>\\[]"}) {
    EXPECT_EQ(echo({{"x-qovh-url", std::string("http://127.0.0.1:4488") + written}})["url"], written);
  }
}

TEST_F(ForwardExchange, SendsMethodAndHeadersAsAskedLessTheClientsOwn) {
  const json got = echo({{"x-qovh-url", "http://127.0.0.1:4488/echo"},
                         {"x-qovh-method", "PATCH"},
                         {"x-qovh-headers", R"({"Host":"evil","Content-Length":"99","Connection":"close",)"
                                            R"("Accept-Encoding":"gzip","X-Dup":"1","x-dup":"2","x-empty":"",)"
                                            R"("x-latin":"caf\u00e9","Content-Type":"text/x-test"})"}},
                        Bytes{'a', 'b', 'c'});
  EXPECT_EQ(got["method"], "PATCH");
  const json& h = got["headers"];
  EXPECT_EQ(h["host"], "127.0.0.1:4488");
  EXPECT_EQ(h["content-length"], "3");
  EXPECT_EQ(got["length"], 3);
  EXPECT_FALSE(h.contains("accept-encoding"));
  EXPECT_NE(h.value("connection", ""), "close");
  EXPECT_EQ(h["x-dup"], "1, 2");
  EXPECT_EQ(h["x-empty"], "");
  EXPECT_EQ(h["content-type"], "text/x-test");
  // The stand-in reads header bytes as Latin-1: the two bytes of "é" arrive as "Ã©".
  EXPECT_EQ(h["x-latin"], "caf\xc3\x83\xc2\xa9") << "the value's UTF-8 bytes are sent unchanged";
  for (const char* added : {"accept", "expect", "user-agent", "x-qovh-url", "qov-invoke-key"}) {
    EXPECT_FALSE(h.contains(added)) << added;
  }

  // The client frames the body itself: a framing header of the page's never goes
  // beside it (a request with both is refused by the companion).
  const json framed = echo({{"x-qovh-url", "http://127.0.0.1:4488/echo"},
                            {"x-qovh-method", "POST"},
                            {"x-qovh-headers", R"({"Transfer-Encoding":"chunked","x-after":"1"})"}},
                           Bytes{'a', 'b', 'c'});
  EXPECT_FALSE(framed["headers"].contains("transfer-encoding"));
  EXPECT_EQ(framed["headers"]["content-length"], "3");
  EXPECT_EQ(framed["headers"]["x-after"], "1");
  EXPECT_EQ(framed["body"], "YWJj");

  // Unusable header texts send none of their headers; the call goes on.
  for (const char* unusable : {R"(["x-a","1"])", R"({"x-a":"1","n":2})", "{x-a:1}", "{\"x-a\":\"\xc3\xa9\"}"}) {
    const json plain = echo({{"x-qovh-url", "http://127.0.0.1:4488/echo"}, {"x-qovh-headers", unusable}});
    EXPECT_FALSE(plain["headers"].contains("x-a")) << unusable;
  }

  // Without a method, GET; an extension method as written.
  EXPECT_EQ(echo({{"x-qovh-url", "http://127.0.0.1:4488/echo"}})["method"], "GET");
  EXPECT_EQ(echo({{"x-qovh-url", "http://127.0.0.1:4488/echo"}, {"x-qovh-method", "PROPFIND"}})["method"], "PROPFIND");
}

TEST_F(ForwardExchange, SendsBodiesByTheRules) {
  const Headers post = {{"x-qovh-url", "http://127.0.0.1:4488/echo"}, {"x-qovh-method", "POST"}};
  const auto sent = [&](platform::Payload payload) {
    const json got = echo(post, std::move(payload));
    return std::make_pair(got["length"].get<int>(), got["body"].get<std::string>());
  };
  EXPECT_EQ(sent(Bytes{0, 1, 255}), std::make_pair(3, std::string("AAH/")));
  EXPECT_EQ(sent(Bytes{}), std::make_pair(0, std::string("")));
  EXPECT_EQ(sent(json(nullptr)), std::make_pair(0, std::string("")));
  EXPECT_EQ(sent(json{{"a", 1}}), std::make_pair(7, std::string("eyJhIjoxfQ==")));  // {"a":1}
  EXPECT_EQ(sent(json::parse(R"({"b":2,"a":1})")), std::make_pair(13, std::string("eyJhIjoxLCJiIjoyfQ==")));

  // A body goes with any method, GET included.
  const json get = echo({{"x-qovh-url", "http://127.0.0.1:4488/echo"}}, Bytes{'x'});
  EXPECT_EQ(get["method"], "GET");
  EXPECT_EQ(get["length"], 1);
}

TEST_F(ForwardExchange, CarriesTheCompanionsStatusHeadersAndBody) {
  const Frame redirect = forward({{"x-qovh-url", "http://127.0.0.1:4488/redirect"}});
  EXPECT_EQ(redirect.head["status"], 302);
  EXPECT_EQ(redirect.head["headers"]["location"], "/echo");
  EXPECT_EQ(redirect.body, "moved");

  const Frame cookies = forward({{"x-qovh-url", "http://127.0.0.1:4488/cookies"}});
  EXPECT_EQ(cookies.head["headers"]["set-cookie"], "b=2; Path=/");

  // Bytes outside tab and 0x20-0x7E keep a header out; JSON escapes the rest.
  const Frame filtered = forward(
      {{"x-qovh-url", "http://127.0.0.1:4488/headers?x-hi=%E9t&x-tab=a%09b&x-q=a%22b%5C&x-same=1&X-Same=2"}});
  const json& h = filtered.head["headers"];
  EXPECT_FALSE(h.contains("x-hi"));
  EXPECT_EQ(h["x-tab"], "a\tb");
  EXPECT_EQ(h["x-same"], "2");
  EXPECT_NE(filtered.json_text.find(R"("x-q":"a\"b\\")"), std::string::npos) << filtered.json_text;
  EXPECT_NE(filtered.json_text.find(R"("x-tab":"a\tb")"), std::string::npos) << filtered.json_text;
  // Hop-by-hop headers are not the page's; the rest are.
  for (const char* dropped : {"connection", "content-length", "transfer-encoding"}) {
    EXPECT_FALSE(h.contains(dropped)) << dropped;
  }
  EXPECT_TRUE(h.contains("keep-alive"));
  EXPECT_TRUE(h.contains("date"));

  // The frame's JSON part: compact, names in byte order, "headers" before "status".
  std::vector<std::string> names;
  for (const auto& [name, value] : h.items()) names.push_back(name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_TRUE(filtered.json_text.starts_with(R"({"headers":{")"));
  EXPECT_TRUE(filtered.json_text.ends_with(R"(},"status":200})"));
  EXPECT_EQ(filtered.json_text.find(": "), std::string::npos);

  // Error statuses are the companion's answers like any other.
  const Frame failed = forward({{"x-qovh-url", "http://127.0.0.1:4490/health"}});
  EXPECT_EQ(failed.head["status"], 500);
  EXPECT_EQ(json::parse(failed.body, nullptr, false)["app"], "qov-helper");

  // A body that breaks off, before its first byte or later, fails the call: the
  // page never takes a part for the whole.
  for (const char* path : {"/broken", "/broken?n=10"}) {
    const ForwardOutcome broken = call_helper_http({{"x-qovh-url", std::string("http://127.0.0.1:4488") + path}});
    ASSERT_TRUE(broken.rejection) << path;
    EXPECT_TRUE(broken.rejection->starts_with("Mất kết nối QOV Helper: ")) << *broken.rejection;
  }

  // HEAD: the answer's head only.
  const Frame head = forward({{"x-qovh-url", "http://127.0.0.1:4488/cors"}, {"x-qovh-method", "HEAD"}});
  EXPECT_EQ(head.head["status"], 200);
  EXPECT_EQ(head.head["headers"]["access-control-allow-origin"], "https://own.example");
  EXPECT_EQ(head.body, "");

  // An empty body: the frame ends with its JSON part.
  const Frame empty = forward({{"x-qovh-url", "http://127.0.0.1:4488/bytes?n=0"}});
  EXPECT_EQ(empty.head["status"], 200);
  EXPECT_EQ(empty.body, "");
}

TEST_F(ForwardExchange, AllowsThePagesOriginUnlessTheCompanionNamesOne) {
  const auto allow_origin = [&](const char* path, const char* headers) {
    const Frame f = forward({{"x-qovh-url", std::string("http://127.0.0.1:4488") + path}, {"x-qovh-headers", headers}});
    return f.head["headers"].value("access-control-allow-origin", std::string("<none>"));
  };
  EXPECT_EQ(allow_origin("/echo", R"({"origin":"https://app.example"})"), "https://app.example");
  EXPECT_EQ(allow_origin("/echo", R"({"Origin":"https://app.example"})"), "https://app.example");
  EXPECT_EQ(allow_origin("/cors", R"({"origin":"https://app.example"})"), "https://own.example");
  EXPECT_EQ(allow_origin("/echo", R"({"origin":""})"), "<none>");
  EXPECT_EQ(allow_origin("/echo", R"({"origin":"https://caf\u00e9.example"})"), "<none>");
  EXPECT_EQ(allow_origin("/echo", R"({"x-other":"1"})"), "<none>");
}

TEST_F(ForwardExchange, NothingListeningIsA502Frame) {
  const Frame f = forward({{"x-qovh-url", "http://127.0.0.1:4495/echo"}});
  EXPECT_EQ(f.head, json::parse(R"({"headers":{"content-type":"text/plain; charset=utf-8"},"status":502})"));
  EXPECT_TRUE(f.body.starts_with("Mất kết nối QOV Helper: ")) << f.body;
  EXPECT_GT(f.body.size(), std::string("Mất kết nối QOV Helper: ").size());
}

TEST_F(ForwardExchange, LargeBodiesArriveIntactBothWays) {
  Bytes big(9 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 131) >> 3);
  const json sunk = json::parse(
      forward({{"x-qovh-url", "http://127.0.0.1:4488/sink"}, {"x-qovh-method", "POST"}}, big).body, nullptr, false);
  EXPECT_EQ(sunk["length"], big.size());
  // sha256 of the same bytes, from the stand-in's own endpoint over a direct path.
  const json direct = json::parse(
      forward({{"x-qovh-url", "http://127.0.0.1:4490/sink"}, {"x-qovh-method", "PUT"}}, big).body, nullptr, false);
  EXPECT_EQ(sunk["sha256"], direct["sha256"]);

  const std::size_t n = 12'000'003;
  const Frame down = forward({{"x-qovh-url", "http://127.0.0.1:4488/bytes?n=" + std::to_string(n)}});
  ASSERT_EQ(down.body.size(), n);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i) wrong += static_cast<unsigned char>(down.body[i]) != i % 251;
  EXPECT_EQ(wrong, 0u);
}

TEST_F(ForwardExchange, CallsRunSideBySide) {
  // A slow answer holds only its own call.
  auto slow = std::async(std::launch::async, [] {
    return forward({{"x-qovh-url", "http://127.0.0.1:4488/slow?ms=8000"}});
  });
  const Frame quick = forward({{"x-qovh-url", "http://127.0.0.1:4490/cookies"}});
  EXPECT_EQ(quick.body, "cookies");
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the slow call ended first";
  EXPECT_EQ(slow.get().body, "slow");
}

}  // namespace
}  // namespace qov::test
