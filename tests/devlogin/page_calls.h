#pragma once
// Page commands called the way the page-call scheme calls them: through the
// dispatcher, with a responder that records the one answer. The application's data
// directory is a fresh temporary folder (XDG_DATA_HOME), removed at the end.

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app_context.h"
#include "assets.h"
#include "config.h"
#include "ipc/call.h"
#include "lib/dispatch_command.h"
#include "lib/records.h"
#include "recording_responder.h"
#include "temp_dir.h"
#include "waiting.h"

namespace qov::test {

struct Answer {
  bool resolved = false;
  std::string text;  // the resolved JSON text, or the rejection's string

  bool operator==(const Answer&) const = default;
};

inline Answer resolved(std::string json_text) { return {true, std::move(json_text)}; }
inline Answer rejected(std::string text) { return {false, std::move(text)}; }

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.resolved ? "resolved " : "rejected ") << a.text;
}


inline std::shared_ptr<platform::App> make_app() {
  auto app = std::make_shared<platform::App>(context::app_context(context::embedded_asset_table()),
                                             std::vector<std::string>{}, "key",
                                             std::make_shared<platform::StateRegistry>());
  app->manage(std::make_shared<shell::LastStart>());
  app->manage(std::make_shared<shell::PendingDeep>());
  return app;
}

// Starts the command and returns its responder at once.
inline std::shared_ptr<RecordingResponder> start_call(const std::shared_ptr<platform::App>& app,
                                                      std::string command, platform::Payload payload) {
  auto responder = std::make_shared<RecordingResponder>();
  platform::Call call;
  call.app = app;
  call.command = std::move(command);
  call.message.webview_label = "main";
  call.message.payload = std::move(payload);
  call.responder = responder;
  if (!shell::dispatch_command(call)) responder->reject_text("not dispatched");
  return responder;
}

// The first answer of a started call.
inline std::optional<Answer> answer_of(RecordingResponder& responder) {
  auto answer = responder.wait();
  if (!answer) return std::nullopt;
  return Answer{answer->resolved(), answer->brief()};
}

// Calls the command and waits for its answer.
inline Answer call(const std::shared_ptr<platform::App>& app, std::string command,
                   platform::Payload payload = nlohmann::json::object()) {
  auto answer = answer_of(*start_call(app, std::move(command), std::move(payload)));
  return answer ? *answer : rejected("<no answer>");
}

using TempFolder = TempDir;

// A data home of its own: XDG_DATA_HOME points into a fresh folder for the life of
// this object. The application data directory inside it is not created.
class DataHome {
 public:
  DataHome() { ::setenv("XDG_DATA_HOME", folder_.path().c_str(), 1); }
  ~DataHome() { ::unsetenv("XDG_DATA_HOME"); }
  const std::filesystem::path& home() const { return folder_.path(); }
  std::filesystem::path app_dir() const { return folder_.path() / config::kIdentifier; }
  std::filesystem::path file() const { return app_dir() / "device-login.json"; }

 private:
  TempFolder folder_;
};

}  // namespace qov::test
