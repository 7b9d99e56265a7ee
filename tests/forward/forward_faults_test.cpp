// Forwarding against a companion that misbehaves: answers that break off, never
// end or never come. A broken answer must never look complete, a long one must
// never be held whole, and forwards that wait must not hold up other work.

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core/runtime.h"
#include "forward_support.h"
#include "helper/forward_to_helper.h"
#include "net/transfers.h"

namespace qov::test {
namespace {

using nlohmann::json;
using Headers = std::map<std::string, std::string>;

constexpr int kMisbehaving = 4489;
constexpr int kStandin = 4488;
const std::string kLost = "Mất kết nối QOV Helper: ";

Headers to(int port, const std::string& path) {
  return {{"x-qovh-url", "http://127.0.0.1:" + std::to_string(port) + path}};
}

// Starts helper_http with `responder` and returns at once.
void start_call(Headers headers, std::shared_ptr<platform::Responder> responder) {
  platform::Call call;
  call.command = "helper_http";
  call.message.webview_label = "main";
  call.message.headers = platform::CallHeaders::from(headers);
  call.message.payload = json(nullptr);
  call.responder = std::move(responder);
  ASSERT_TRUE(shell::dispatch_command(call));
}

int held_connections() { return qov::test::held_connections(kMisbehaving); }

// One exchange on the transfer thread, started with its own time limit, and how it ended.
class RawExchange {
 public:
  explicit RawExchange(const std::string& path, std::chrono::milliseconds limit = std::chrono::minutes(10),
                    std::function<platform::http::Intake(std::span<const std::uint8_t>)> body = {}) {
    request_.url = "http://127.0.0.1:" + std::to_string(kMisbehaving) + path;
    request_.timeout = limit;
    platform::http::TransferSinks sinks;
    sinks.body = std::move(body);
    sinks.done = [this](std::expected<platform::http::Response, platform::http::Error> result) {
      {
        std::lock_guard lock(mutex_);
        outcome_ = result ? std::optional<platform::http::Error>() : result.error();
        done_ = true;
      }
      ended_.notify_all();
    };
    transfer_ = platform::http::start_transfer(request_, {}, std::move(sinks));
  }
  ~RawExchange() {
    transfer_->cancel();
    wait();  // the sinks point here
  }
  platform::http::Transfer& transfer() { return *transfer_; }
  bool ended() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  // The failure it ended with (nullopt: it succeeded, or it did not end in time).
  std::optional<platform::http::Error> wait(std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, limit, [this] { return done_; });
    return outcome_;
  }

 private:
  platform::http::Request request_;
  std::shared_ptr<platform::http::Transfer> transfer_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::optional<platform::http::Error> outcome_;
};

// A page that reads slowly: every other offer finds the stream full, and room comes
// back later from another thread. Counts what it took and how it ended.
class SlowReader final : public platform::BodyWriter {
 public:
  Offer offer(std::span<const std::uint8_t> piece) override {
    std::lock_guard lock(mutex_);
    if (ended_) return Offer::gone;
    if (pause_next_ && !paused_) {
      pause_next_ = false;
      paused_ = true;
      ++pauses_;
      // Room comes back from elsewhere, as from the main loop.
      std::thread([this] {
        std::function<void()> room;
        {
          std::lock_guard relock(mutex_);
          paused_ = false;
          room = room_;
        }
        if (room) room();
      }).detach();
      return Offer::full;
    }
    if (paused_) return Offer::full;
    pause_next_ = true;
    body_.insert(body_.end(), piece.begin(), piece.end());
    return Offer::taken;
  }
  void when_room(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    room_ = std::move(callback);
  }
  void finish() override { end("finished"); }
  void fail(std::string message) override { end("failed: " + message); }

  std::optional<std::string> wait_end() {
    std::unique_lock lock(mutex_);
    if (!ended_cv_.wait_for(lock, kWaitLimit * 4, [this] { return !outcome_.empty(); })) return std::nullopt;
    return outcome_;
  }
  Bytes body() {
    std::lock_guard lock(mutex_);
    return body_;
  }
  int pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  void end(std::string outcome) {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      outcome_ = std::move(outcome);
    }
    ended_cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  std::function<void()> room_;
  Bytes body_;
  bool pause_next_ = false;
  bool paused_ = false;
  bool ended_ = false;
  int pauses_ = 0;
  std::string outcome_;
};

// Takes each piece and keeps only its size: a page that reads an endless answer.
class CountingReader final : public platform::BodyWriter {
 public:
  Offer offer(std::span<const std::uint8_t> piece) override {
    taken_ += piece.size();
    return Offer::taken;
  }
  void when_room(std::function<void()>) override {}
  void finish() override { outcome_.set_value("finished"); }
  void fail(std::string message) override { outcome_.set_value("failed: " + message); }
  std::future<std::string> outcome() { return outcome_.get_future(); }
  std::uint64_t taken() const { return taken_.load(); }

 private:
  std::atomic<std::uint64_t> taken_{0};
  std::promise<std::string> outcome_;
};

// A responder whose streamed answer goes to the given writer.
class StreamInto final : public RecordingResponder {
 public:
  explicit StreamInto(std::shared_ptr<platform::BodyWriter> writer) : writer_(std::move(writer)) {}
  std::shared_ptr<platform::BodyWriter> resolve_stream(std::optional<std::uint64_t> length) override {
    length_ = length;
    return writer_;
  }
  std::optional<std::uint64_t> length() const { return length_; }

 private:
  std::shared_ptr<platform::BodyWriter> writer_;
  std::optional<std::uint64_t> length_;
};

class ForwardFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(misbehaving_.ready() && standin_.ready()) << "the companions did not start";
  }
  Standin misbehaving_{kMisbehaving, {}, "misbehaving-companion.mjs"};
  Standin standin_{kStandin};
};

TEST_F(ForwardFaults, ABrokenAnswerNeverLooksComplete) {
  struct Case {
    const char* path;
    // What the page gets: a rejection beginning with this text, or a frame.
    std::optional<std::string> rejection_prefix;
    int status;
    std::string body;
  };
  const Case cases[] = {
      // The head went out, then the body broke: the call fails.
      {"/cut-off", kLost, 0, ""},
      {"/broken-chunk", kLost, 0, ""},
      // Known too large before the head: the forwarder's own answer.
      {"/over-cap", std::nullopt, 502, "Lỗi chuyển tiếp"},
  };
  for (const auto& c : cases) {
    const ForwardOutcome out = call_helper_http(to(kMisbehaving, c.path));
    if (c.rejection_prefix) {
      ASSERT_TRUE(out.rejection) << c.path << ": answered " << (out.frame ? out.frame->json_text : "?");
      EXPECT_TRUE(out.rejection->starts_with(*c.rejection_prefix)) << c.path << ": " << *out.rejection;
      EXPECT_GT(out.rejection->size(), c.rejection_prefix->size()) << c.path << ": the client's reason is missing";
    } else {
      ASSERT_TRUE(out.frame) << c.path << ": " << out.rejection.value_or("");
      EXPECT_EQ(out.frame->head["status"], c.status) << c.path;
      EXPECT_EQ(out.frame->body, c.body) << c.path;
    }
  }
}

TEST_F(ForwardFaults, AnEndlessAnswerStopsAtTheCapWithAFailure) {
  auto reader = std::make_shared<CountingReader>();
  auto outcome = reader->outcome();
  auto responder = std::make_shared<StreamInto>(reader);
  start_call(to(kMisbehaving, "/endless"), responder);
  ASSERT_EQ(outcome.wait_for(std::chrono::minutes(3)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "failed: Lỗi chuyển tiếp");
  EXPECT_EQ(responder->length(), std::nullopt) << "a chunked answer has no length";
  // The frame's head plus at most the cap of body.
  EXPECT_LE(reader->taken(), helper::kMaxForwardBody + 4096);
  EXPECT_GE(reader->taken(), helper::kMaxForwardBody - (std::uint64_t{1} << 20));
  EXPECT_EQ(responder->count(), 0u) << "nothing else answered the call";
}

TEST_F(ForwardFaults, ASlowReaderPausesTheExchangeAndGetsEveryByteInOrder) {
  for (const std::string query : {"", "&chunked=1"}) {
    const std::size_t n = 12'000'003;
    auto reader = std::make_shared<SlowReader>();
    auto responder = std::make_shared<StreamInto>(reader);
    start_call(to(kStandin, "/bytes?n=" + std::to_string(n) + query), responder);
    ASSERT_EQ(reader->wait_end(), "finished") << query;
    const Bytes got = reader->body();
    const auto frame = parse_frame(got);
    ASSERT_TRUE(frame) << query;
    EXPECT_EQ(frame->head["status"], 200) << query;
    ASSERT_EQ(frame->body.size(), n) << query;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) wrong += static_cast<unsigned char>(frame->body[i]) != i % 251;
    EXPECT_EQ(wrong, 0u) << query;
    EXPECT_GT(reader->pauses(), 2) << query;
    // The page learns the frame's whole length in advance when the companion names it.
    if (query.empty()) {
      EXPECT_EQ(responder->length(), got.size());
    } else {
      EXPECT_EQ(responder->length(), std::nullopt);
    }
  }
}

TEST_F(ForwardFaults, ForwardsThatGetNoAnswerLeaveThePoolForOtherWork) {
  constexpr int kStuck = 100;
  std::vector<std::shared_ptr<RecordingResponder>> stuck;
  for (int i = 0; i < kStuck; ++i) {
    stuck.push_back(std::make_shared<RecordingResponder>());
    start_call(to(kMisbehaving, "/silent"), stuck.back());
  }
  // Every forward waits on a connection of its own.
  EXPECT_TRUE(wait_until([&] {
    const ForwardOutcome silent = call_helper_http(to(kMisbehaving, "/count"));
    return silent.frame && silent.frame->body == std::to_string(kStuck);
  })) << "not every forward reached the companion";

  // Work on the pool for blocking work still runs, as do other forwards.
  std::promise<int> ran;
  platform::runtime::post_blocking([&ran] { ran.set_value(42); });
  auto ran_future = ran.get_future();
  ASSERT_EQ(ran_future.wait_for(kWaitLimit), std::future_status::ready) << "the pool is taken by forwards";
  EXPECT_EQ(ran_future.get(), 42);
  const ForwardOutcome other = call_helper_http(to(kStandin, "/cookies"));
  ASSERT_TRUE(other.frame);
  EXPECT_EQ(other.frame->body, "cookies");
  for (const auto& r : stuck) EXPECT_EQ(r->count(), 0u) << "a stuck forward was answered";

  // The companion goes away: every stuck forward is answered as lost.
  misbehaving_.stop();
  for (const auto& r : stuck) {
    const auto answer = r->wait();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->kind, RecordedAnswer::Kind::resolved_bytes);
    const auto frame = parse_frame(answer->bytes);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->head["status"], 502);
    EXPECT_TRUE(frame->body.starts_with(kLost)) << frame->body;
  }
}


// A page that goes stops its exchange whatever state it is in: waiting for the head,
// paused with a piece held, or waiting for a connection.
TEST_F(ForwardFaults, ACancelledExchangeEndsAndClosesItsConnection) {
  using platform::http::ErrorKind;
  auto silent = std::make_unique<RawExchange>("/silent");
  std::atomic<bool> refuse{false};
  std::atomic<int> offers{0};
  auto paused = std::make_unique<RawExchange>("/idle-body", std::chrono::minutes(10), [&](auto) {
    ++offers;
    return refuse.load() ? platform::http::Intake::abort : platform::http::Intake::pause;
  });
  ASSERT_TRUE(wait_until([&] { return offers.load() > 0 && held_connections() == 2; }));

  silent->transfer().cancel();
  const auto cancelled = silent->wait();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->kind, ErrorKind::Aborted);

  // The receiver is gone when room comes back: the held piece is refused on resume,
  // and that ends the exchange although the companion sends nothing more.
  refuse = true;
  paused->transfer().resume();
  const auto refused = paused->wait();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, ErrorKind::Aborted);
  EXPECT_TRUE(wait_until([] { return held_connections() == 0; })) << "a connection stayed open";
}

TEST_F(ForwardFaults, AForwardWaitingForAConnectionKeepsItsTimeLimit) {
  using platform::http::ErrorKind;
  // Every connection held by an exchange the companion never answers.
  std::vector<std::unique_ptr<RawExchange>> holding;
  for (std::size_t i = 0; i < platform::http::kMaxTransferConnections; ++i) {
    holding.push_back(std::make_unique<RawExchange>("/silent"));
  }
  ASSERT_TRUE(wait_until([] { return held_connections() == int(platform::http::kMaxTransferConnections); }));

  // Its limit counts from the start: it runs out while waiting.
  RawExchange waiting("/count", std::chrono::milliseconds(300));
  const auto timed_out = waiting.wait();
  ASSERT_TRUE(timed_out) << "the waiting exchange never ended";
  EXPECT_EQ(timed_out->kind, ErrorKind::Timeout);
  EXPECT_NE(timed_out->text.find("waiting for a free connection"), std::string::npos) << timed_out->text;

  // A waiting one that is cancelled ends at once, and never takes a connection.
  RawExchange cancelled("/silent");
  cancelled.transfer().cancel();
  const auto aborted = cancelled.wait();
  ASSERT_TRUE(aborted);
  EXPECT_EQ(aborted->kind, ErrorKind::Aborted);

  // A forward that waits gets the next connection that comes free.
  auto queued = std::make_shared<RecordingResponder>();
  start_call(to(kStandin, "/cookies"), queued);
  holding.front().reset();
  const auto answer = queued->wait();
  ASSERT_TRUE(answer);
  const auto frame = parse_frame(answer->bytes);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->body, "cookies");
  holding.clear();
  EXPECT_TRUE(wait_until([] { return held_connections() == 0; }));
}

}  // namespace
}  // namespace qov::test
