#include "lib/update_check.h"

#include <exception>
#include <optional>
#include <thread>

#include "app/restart.h"
#include "helper/process_control.h"
#include "plugins/updater_plugin.h"
#include "url.h"

namespace qov::shell {
namespace {

using platform::update::Offer;
using platform::update::Updater;

// Waits on the blocking pool; a failed pool task changes nothing.
platform::runtime::Task update_delay_task(std::chrono::nanoseconds duration) {
  try {
    co_await platform::runtime::blocking([&duration] { update_delay(duration); });
  } catch (...) {
  }
}

// One check, question and install. Returns how it ended; true in `restarted` once
// a restart is under way.
platform::runtime::Task update_cycle(platform::App& app, const UpdateLoopSettings& settings, std::string& outcome,
                                     bool& restarted) {
  restarted = false;
  if (!url::parse(settings.manifest_url)) {
    outcome = "the update manifest URL does not parse";
    co_return;
  }
  auto* plugin = app.plugin_as<platform::UpdaterPlugin>("updater");
  if (!plugin) {
    outcome = "the updater plug-in is not registered";
    co_return;
  }
  std::expected<Updater, std::string> updater = std::unexpected(std::string());
  co_await platform::runtime::blocking(
      [&updater, plugin, &settings] { updater = plugin->updater_with_endpoints({settings.manifest_url}); });
  if (!updater) {
    outcome = "cannot build the updater: " + updater.error();
    co_return;
  }

  std::expected<std::optional<Offer>, std::string> checked = std::optional<Offer>();
  co_await platform::runtime::blocking([&checked, &updater] { checked = updater->check(); });
  if (!checked) {
    outcome = "check failed: " + checked.error();
    co_return;
  }
  if (!*checked) {
    outcome = "no update";
    co_return;
  }
  const Offer& offer = **checked;

  const std::string offered = offer.version;
  const std::string running = offer.current_version;
  bool yes = false;
  try {
    co_await platform::runtime::blocking([&yes, &settings, &app, &offered, &running] {
      yes = settings.ask ? settings.ask(offered, running) : ask_update(app, offered, running);
    });
  } catch (...) {
    yes = false;
  }
  if (!yes) {
    outcome = "declined";
    co_return;
  }

  std::expected<void, std::string> installed;
  co_await platform::runtime::blocking([&installed, &updater, &offer] { installed = updater->download_and_install(offer); });
  if (!installed) {
    outcome = "install failed: " + installed.error();
    co_return;
  }

  // The new program starts only once this process has ended, so it is prepared
  // first: a program that cannot run leaves the shell and its companion running.
  if (auto ok = platform::start_after_exit(updater->program(), app.args()); !ok) {
    outcome = "installed, restart failed: " + ok.error();
    co_return;
  }
  helper::stop_helper(app);
  outcome = "restarting";
  restarted = true;
}

}  // namespace

std::string update_question_text(std::string_view offered, std::string_view running) {
  return "Đã có QOV Connect " + std::string(offered) + " (máy đang dùng " + std::string(running) +
         "). Cập nhật ngay? App tự mở lại sau khi cài.";
}

void update_delay(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

platform::MessageDialogOptions update_question(std::string_view offered, std::string_view running) {
  platform::MessageDialogOptions options;
  options.title = std::string(kUpdateQuestionTitle);
  options.text = update_question_text(offered, running);
  options.kind = platform::MessageKind::Info;
  options.confirm_label = std::string(kUpdateConfirm);
  options.decline_label = std::string(kUpdateDecline);
  return options;
}

bool ask_update(const platform::App&, const std::string& offered, const std::string& running) {
  // A dialog that cannot be shown counts as "later", like any other close.
  return platform::ask_message(update_question(offered, running)).value_or(false);
}

platform::runtime::Task update_check_loop(std::shared_ptr<platform::App> app, UpdateLoopSettings settings) {
  // A process that ended mid-download left its partial package behind.
  if (auto* plugin = app->plugin_as<platform::UpdaterPlugin>("updater")) {
    try {
      co_await platform::runtime::blocking([plugin] { plugin->remove_stale_files(); });
    } catch (...) {
    }
  }
  for (unsigned cycle = 1;; ++cycle) {
    std::chrono::nanoseconds wait = settings.short_wait;
    co_await update_delay_task(wait);
    std::string outcome;
    bool restarted = false;
    co_await update_cycle(*app, settings, outcome, restarted);
    if (settings.on_cycle_end) settings.on_cycle_end(outcome);
    // The new program starts once this process has ended, with status 0.
    if (restarted) {
      app->request_exit(0);
      co_return;
    }
    wait = settings.long_wait;
    co_await update_delay_task(wait);
    if (settings.cycles != 0 && cycle >= settings.cycles) co_return;
  }
}

}  // namespace qov::shell
