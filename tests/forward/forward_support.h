#pragma once
// Calls of the forwarding command from a test, answers taken apart, and stand-in
// companions on the companion's ports.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "ipc/call.h"
#include "lib/dispatch_command.h"

namespace qov::test {

using platform::Bytes;

// One answer of a call, waited for.
class WaitingResponder : public platform::Responder {
 public:
  struct Answer {
    enum class Kind { json, bytes, rejected } kind{};
    std::string text;
    Bytes bytes;
  };
  void resolve_json(std::string json_text) override { record({Answer::Kind::json, std::move(json_text), {}}); }
  void resolve_bytes(Bytes body) override { record({Answer::Kind::bytes, {}, std::move(body)}); }
  void reject(nlohmann::json value) override {
    record({Answer::Kind::rejected, value.is_string() ? value.get<std::string>() : value.dump(), {}});
  }
  std::optional<Answer> wait(std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [this] { return answer_.has_value(); })) return std::nullopt;
    return answer_;
  }

 private:
  void record(Answer a) {
    {
      std::lock_guard lock(mutex_);
      if (answer_) return;
      answer_ = std::move(a);
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
};

// A frame taken apart.
struct Frame {
  std::uint32_t json_size = 0;
  std::string json_text;
  nlohmann::json head;
  std::string body;
};

inline std::optional<Frame> parse_frame(const Bytes& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  Frame f;
  f.json_size = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                std::uint32_t{bytes[3]};
  if (bytes.size() < 4 + std::size_t{f.json_size}) return std::nullopt;
  f.json_text.assign(bytes.begin() + 4, bytes.begin() + 4 + f.json_size);
  f.head = nlohmann::json::parse(f.json_text, nullptr, false);
  f.body.assign(bytes.begin() + 4 + f.json_size, bytes.end());
  return f;
}

// The outcome of one helper_http call: a frame, or the rejection text.
struct ForwardOutcome {
  std::optional<Frame> frame;
  std::optional<std::string> rejection;
  Bytes raw;
};

// Calls helper_http through the dispatcher with these request headers and payload.
inline ForwardOutcome call_helper_http(std::map<std::string, std::string> headers,
                                platform::Payload payload = nlohmann::json::object()) {
  auto responder = std::make_shared<WaitingResponder>();
  platform::Call call;
  call.command = "helper_http";
  call.message.webview_label = "main";
  call.message.headers = std::move(headers);
  call.message.payload = std::move(payload);
  call.responder = responder;
  EXPECT_TRUE(shell::dispatch_command(call));
  ForwardOutcome out;
  auto answer = responder->wait();
  if (!answer) {
    ADD_FAILURE() << "no answer";
    return out;
  }
  if (answer->kind == WaitingResponder::Answer::Kind::rejected) {
    out.rejection = answer->text;
  } else if (answer->kind == WaitingResponder::Answer::Kind::bytes) {
    out.raw = answer->bytes;
    out.frame = parse_frame(answer->bytes);
    EXPECT_TRUE(out.frame) << "malformed frame";
  } else {
    ADD_FAILURE() << "answered with JSON: " << answer->text;
  }
  return out;
}

// A stand-in companion listening on `port` for the life of the object.
class Standin {
 public:
  explicit Standin(int port, std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    ChildOptions options;
    options.argv = {program_path("node"), QOV_SOURCE_DIR "/tests/fixtures/helper-standin.mjs", std::to_string(port)};
    options.env = environment_with(env);
    options.pipe_stdout = true;
    child_ = std::make_unique<ChildProcess>(options);
    auto line = child_->read_line();
    ready_ = line && *line == "listening " + std::to_string(port);
  }
  bool ready() const { return ready_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  bool ready_ = false;
};

}  // namespace qov::test
