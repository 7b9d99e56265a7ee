#pragma once
// What the install, keep and migrate tests add to the companion tests' fixture: a
// log of the "helper-progress" events an application sends, a recording responder
// for page calls, and paths of the test fixtures.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "helper_fixture.h"
#include "ipc/call.h"
#include "recording_responder.h"
#include "waiting.h"

namespace qov::install_test {

// Every "helper-progress" payload, decoded, in the order the events were sent.
class ProgressLog {
 public:
  explicit ProgressLog(platform::App& app) {
    app.events().listen("helper-progress", [this](const platform::Event& event) {
      std::lock_guard lock(mutex_);
      texts_.push_back(nlohmann::json::parse(event.payload).get<std::string>());
    });
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  bool wait_for(std::size_t count) const {
    return qov::test::wait_until([&] { return texts().size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The texts of `all` that are in `wanted`, in their order: what one source sent
// when sources may interleave.
inline std::vector<std::string> only(const std::vector<std::string>& all, const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& text : all) {
    if (std::find(wanted.begin(), wanted.end(), text) != wanted.end()) out.push_back(text);
  }
  return out;
}

// One page call's answer.
struct CallAnswer {
  bool resolved = false;
  std::string text;  // the resolved JSON text, or the rejection's text
};

// The first answer as a resolved flag and its text.
class AnswerRecorder : public qov::test::RecordingResponder {
 public:
  std::optional<CallAnswer> wait(std::chrono::milliseconds limit = qov::test::kWaitLimit) {
    auto answer = qov::test::RecordingResponder::wait(limit);
    if (!answer) return std::nullopt;
    return CallAnswer{answer->resolved(), answer->brief()};
  }
};

inline platform::Call make_call(std::shared_ptr<platform::App> app, std::string command,
                                std::shared_ptr<AnswerRecorder> recorder) {
  platform::Call call;
  call.app = std::move(app);
  call.command = std::move(command);
  call.message.webview_label = "main";
  call.message.payload = nlohmann::json::object();
  call.responder = std::move(recorder);
  return call;
}

// A shell script that only its owner may run.
inline void write_program(const std::filesystem::path& file, const std::string& text) {
  test::write_file(file, text);
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

inline std::filesystem::path fixture(std::string_view name) {
  return std::filesystem::path(QOV_SOURCE_DIR) / "tests" / "fixtures" / name;
}

}  // namespace qov::install_test
