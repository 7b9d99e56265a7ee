#pragma once
// What the companion tests share: an application with the companion's record, a
// log of the "helper-progress" events it sends, a recording responder for page
// calls, temporary folders and Node.js scripts written at test time.

#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app_context.h"
#include "assets.h"
#include "helper/helper_proc.h"
#include "ipc/call.h"
#include "waiting.h"

namespace qov::install_test {

inline std::shared_ptr<platform::App> make_helper_app() {
  auto app = std::make_shared<platform::App>(context::app_context(context::embedded_asset_table()),
                                             std::vector<std::string>{}, "key",
                                             std::make_shared<platform::StateRegistry>());
  app->manage(std::make_shared<helper::HelperProc>());
  return app;
}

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

class AnswerRecorder : public platform::Responder {
 public:
  void resolve_json(std::string json_text) override { record({true, std::move(json_text)}); }
  void resolve_bytes(platform::Bytes) override { record({true, "<bytes>"}); }
  void reject(nlohmann::json value) override {
    record({false, value.is_string() ? value.get<std::string>() : value.dump()});
  }
  std::optional<CallAnswer> wait(std::chrono::milliseconds limit = qov::test::kWaitLimit) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [this] { return answer_.has_value(); })) return std::nullopt;
    return answer_;
  }

 private:
  void record(CallAnswer answer) {
    {
      std::lock_guard lock(mutex_);
      if (!answer_) answer_ = std::move(answer);
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<CallAnswer> answer_;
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

// A fresh folder, removed with everything in it when the holder goes away.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qov-helper-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& file, const std::string& text,
                       std::filesystem::perms perms = std::filesystem::perms::none) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  if (perms != std::filesystem::perms::none) std::filesystem::permissions(file, perms);
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The node program found through PATH.
inline std::filesystem::path node_program() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / "node";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "/usr/bin/node";
}

inline std::filesystem::path fixture(std::string_view name) {
  return std::filesystem::path(QOV_SOURCE_DIR) / "tests" / "fixtures" / name;
}

}  // namespace qov::install_test
