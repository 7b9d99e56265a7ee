#pragma once
// The update check: 20 seconds after start-up and then about every six hours, ask
// the updater for a newer version, ask the user, install it, stop the companion
// and restart into the new version. Nothing is logged and no failure is shown.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "config.h"
#include "core/runtime.h"
#include "desktop/message_dialog.h"

namespace qov::shell {

inline constexpr std::string_view kUpdateQuestionTitle = "Cập nhật QOV Connect";
inline constexpr std::string_view kUpdateConfirm = "Cập nhật";
inline constexpr std::string_view kUpdateDecline = "Để sau";

// The question's text: the offered version first, the running version second.
std::string update_question_text(std::string_view offered, std::string_view running);
// The whole question: title, text and the two buttons.
platform::MessageDialogOptions update_question(std::string_view offered, std::string_view running);

struct UpdateLoopSettings {
  std::string manifest_url = std::string(config::kUpdateManifestUrl);
  std::chrono::nanoseconds short_wait = std::chrono::seconds(20);
  std::chrono::nanoseconds long_wait = std::chrono::seconds(21'600);
  // Tests: end the loop after this many cycles (0: never).
  unsigned cycles = 0;
  // Tests: the question in place of the dialog (runs on the blocking pool).
  std::function<bool(const std::string& offered, const std::string& running)> ask;
  // Tests: how each cycle ended, on a worker thread.
  std::function<void(std::string_view outcome)> on_cycle_end;
};

// The loop; started once by the set-up hook, never awaited. Returns only after a
// restart was requested (or after `cycles` cycles in tests).
platform::runtime::Task update_check_loop(std::shared_ptr<platform::App> app, UpdateLoopSettings settings = {});

// A plain sleep of the calling pool thread.
void update_delay(std::chrono::nanoseconds duration);

// Shows the question on the main thread and waits for it with no time limit; true
// for "Cập nhật". Runs on a pool thread.
bool ask_update(const platform::App& app, const std::string& offered, const std::string& running);

}  // namespace qov::shell
