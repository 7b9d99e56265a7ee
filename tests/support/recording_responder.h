#pragma once
// A page call's responder for tests: records every answer with the name of the
// thread that gave it, and lets the test wait for the first.

#include <pthread.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/call.h"
#include "waiting.h"

namespace qov::test {

inline std::string current_thread_name() {
  std::array<char, 16> buf{};
  pthread_getname_np(pthread_self(), buf.data(), buf.size());
  return buf.data();
}

struct RecordedAnswer {
  enum class Kind { resolved_json, resolved_bytes, rejected } kind{};
  std::string text;       // the resolved JSON text, or the rejection value's string
  platform::Bytes bytes;  // the resolved bytes
  std::string thread;     // the answering thread's name

  bool resolved() const { return kind != Kind::rejected; }
  // The text, or "<bytes>" for resolved bytes.
  std::string brief() const { return kind == Kind::resolved_bytes ? "<bytes>" : text; }
};

class RecordingResponder : public platform::Responder {
 public:
  void resolve_json(std::string json_text) override {
    record({RecordedAnswer::Kind::resolved_json, std::move(json_text), {}, current_thread_name()});
  }
  void resolve_bytes(platform::Bytes body) override {
    record({RecordedAnswer::Kind::resolved_bytes, {}, std::move(body), current_thread_name()});
  }
  void reject(nlohmann::json value) override {
    record({RecordedAnswer::Kind::rejected, value.is_string() ? value.get<std::string>() : value.dump(), {},
            current_thread_name()});
  }

  // The first answer; nullopt when none came within the limit.
  std::optional<RecordedAnswer> wait(std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, limit, [this] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  void record(RecordedAnswer answer) {
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    ready_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<RecordedAnswer> answers_;
};

}  // namespace qov::test
