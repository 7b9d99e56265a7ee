// The blocking HTTP client against the stand-in companion on a loopback port.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "net/http_client.h"

namespace qov::platform::http {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::ChildOptions options;
    options.argv = {test::program_path("node"), QOV_SOURCE_DIR "/tests/fixtures/helper-standin.mjs", "0"};
    options.env = test::environment_with({});
    options.pipe_stdout = true;
    server_ = new test::ChildProcess(options);
    auto line = server_->read_line();
    ASSERT_TRUE(line && line->starts_with("listening ")) << "the stand-in did not start";
    base_ = "http://127.0.0.1:" + line->substr(10);
  }
  void SetUp() override { ASSERT_FALSE(base_.empty()) << "no stand-in server"; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static Request get(const std::string& path) {
    Request r;
    r.url = base_ + path;
    r.timeout = 10s;
    return r;
  }
  static std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

  static inline test::ChildProcess* server_ = nullptr;
  static inline std::string base_;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAsGivenAndNothingElse) {
  Request r = get("/echo?q=1");
  r.method = "PUT";
  r.headers = {{"X-One", "1"}, {"x-empty", ""}};
  const std::vector<std::uint8_t> body{0, 1, 2, 255, '\r', '\n'};
  r.body = body;
  auto reply = fetch(r);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 200);
  const auto echo = nlohmann::json::parse(text(reply->body));
  EXPECT_EQ(echo["method"], "PUT");
  EXPECT_EQ(echo["url"], "/echo?q=1");
  EXPECT_EQ(echo["length"], 6);
  EXPECT_EQ(echo["body"], "AAEC/w0K");
  const auto& h = echo["headers"];
  EXPECT_EQ(h["x-one"], "1");
  EXPECT_EQ(h["x-empty"], "");
  for (const char* added : {"accept", "expect", "content-type", "user-agent"}) EXPECT_FALSE(h.contains(added)) << added;
}

TEST_F(HttpClientTest, ReturnsRedirectsAndRepeatedHeadersAsReceived) {
  auto redirect = fetch(get("/redirect"));
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(text(redirect->body), "moved");
  EXPECT_NE(std::find(redirect->headers.begin(), redirect->headers.end(), Header{"location", "/echo"}),
            redirect->headers.end());

  auto cookies = fetch(get("/cookies"));
  ASSERT_TRUE(cookies);
  std::vector<std::string> set;
  for (const auto& h : cookies->headers) {
    if (h.name == "set-cookie") set.push_back(h.value);
  }
  EXPECT_EQ(set, (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/"}));
}

TEST_F(HttpClientTest, StreamsALargeBodyBothWays) {
  std::vector<std::uint8_t> big(8 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  Request up = get("/sink");
  up.method = "POST";
  up.body = big;
  auto sunk = fetch(up);
  ASSERT_TRUE(sunk) << sunk.error().text;
  EXPECT_EQ(nlohmann::json::parse(text(sunk->body))["length"], big.size());

  std::size_t pieces = 0, total = 0;
  bool saw_head_first = false;
  auto down = perform(
      get("/bytes?n=5000000"),
      [&](std::span<const std::uint8_t> piece) {
        for (std::size_t i = 0; i < piece.size(); ++i) {
          if (piece[i] != (total + i) % 251) return false;
        }
        total += piece.size();
        ++pieces;
        return true;
      },
      [&](const Response& head) { saw_head_first = pieces == 0 && head.status == 200; });
  ASSERT_TRUE(down) << down.error().text;
  EXPECT_EQ(total, 5'000'000u);
  EXPECT_TRUE(saw_head_first);
}

TEST_F(HttpClientTest, FailuresHaveTheirKinds) {
  // A port nobody listens on: bind one, then close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  Request closed;
  closed.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/health";
  EXPECT_EQ(fetch(closed).error().kind, ErrorKind::Connect);

  Request slow = get("/slow?ms=5000");
  slow.timeout = 200ms;
  EXPECT_EQ(fetch(slow).error().kind, ErrorKind::Timeout);

  Request big = get("/bytes?n=100000");
  big.max_body = 1000;
  EXPECT_EQ(fetch(big).error().kind, ErrorKind::TooLarge);

  Request injected = get("/echo");
  injected.headers = {{"x-a", "1\r\nx-b: 2"}};
  EXPECT_EQ(fetch(injected).error().kind, ErrorKind::InvalidRequest);
  injected.headers = {{"bad name", "1"}};
  EXPECT_EQ(fetch(injected).error().kind, ErrorKind::InvalidRequest);

  Request https = get("/health");
  https.https_only = true;
  EXPECT_EQ(fetch(https).error().kind, ErrorKind::Transfer);
}

}  // namespace
}  // namespace qov::platform::http
