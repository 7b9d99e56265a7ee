#pragma once
// Calls of the forwarding command from a test, answers taken apart, and stand-in
// companions on the companion's ports.

#include <gtest/gtest.h>

#include <chrono>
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
#include "net/http_client.h"
#include "recording_responder.h"

namespace qov::test {

using platform::Bytes;

using WaitingResponder = RecordingResponder;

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
  call.message.headers = platform::CallHeaders::from(headers);
  call.message.payload = std::move(payload);
  call.responder = responder;
  EXPECT_TRUE(shell::dispatch_command(call));
  ForwardOutcome out;
  auto answer = responder->wait();
  if (!answer) {
    ADD_FAILURE() << "no answer";
    return out;
  }
  if (answer->kind == RecordedAnswer::Kind::rejected) {
    out.rejection = answer->text;
  } else if (answer->kind == RecordedAnswer::Kind::resolved_bytes) {
    out.raw = answer->bytes;
    out.frame = parse_frame(answer->bytes);
    EXPECT_TRUE(out.frame) << "malformed frame";
  } else {
    ADD_FAILURE() << "answered with JSON: " << answer->text;
  }
  return out;
}

// How many connections the misbehaving companion on `port` holds open now (its
// /count), asked past the shell's transfer thread, whose connections may all be
// taken; -1 when it does not answer.
inline int held_connections(int port) {
  platform::http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/count";
  request.timeout = std::chrono::seconds(10);
  const auto answer = platform::http::fetch(request);
  if (!answer || answer->status != 200) return -1;
  return std::stoi(std::string(answer->body.begin(), answer->body.end()));
}

// A stand-in companion listening on `port` for the life of the object: the
// well-behaved one, or another script of tests/fixtures.
class Standin {
 public:
  explicit Standin(int port, std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                   const std::string& script = "helper-standin.mjs") {
    ChildOptions options;
    options.argv = {program_path("node"), QOV_SOURCE_DIR "/tests/fixtures/" + script, std::to_string(port)};
    options.env = environment_with(env);
    options.pipe_stdout = true;
    child_ = std::make_unique<ChildProcess>(options);
    auto line = child_->read_line();
    ready_ = line && *line == "listening " + std::to_string(port);
  }
  bool ready() const { return ready_; }
  // Ends the companion now; its open connections close.
  void stop() { child_.reset(); }

 private:
  std::unique_ptr<ChildProcess> child_;
  bool ready_ = false;
};

}  // namespace qov::test
