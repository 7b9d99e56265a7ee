// A small shell for update tests: a real application with the updater plug-in and
// the update loop, its waits shortened, its question answered from the
// environment, and a stand-in companion (a sleeping child) in HelperProc.
//
// Environment: QOV_TEST_MANIFEST (URL), QOV_TEST_CA (CA file), QOV_TEST_PUBKEY
// (base64 of a .pub file), QOV_TEST_PROGRAM (the program file to replace and
// restart), QOV_TEST_ANSWER ("yes" or "no"); optional: QOV_TEST_KIND ("deb" or
// "file"), QOV_TEST_PKEXEC, QOV_TEST_DPKG_QUERY and QOV_TEST_DOWNLOADS (the Debian
// kind's stand-ins for pkexec and dpkg-query, and its download folder), QOV_TEST_LOW_SPEED_SECONDS and
// QOV_TEST_MAX_PACKAGE (smaller download bounds).
// Prints "companion <pid>", "asked <offered> <running> <question text>" and
// "outcome <text>"; exits 0 after a restart or a quit by signal, 3 after a cycle
// without either.
//
// Started as "<driver> --install-update <version> <signature>" it is the
// privileged install step, with QOV_TEST_PUBKEY as its key, 0.3.4 as its version,
// QOV_TEST_PACKAGE_TOOL as the package tool, QOV_TEST_DPKG_QUERY as dpkg-query and
// QOV_TEST_WORK_BASE for its folder.

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/builder.h"
#include "app/exit_signals.h"
#include "app_context.h"
#include "helper/helper_proc.h"
#include "helper/process_control.h"
#include "lib/update_check.h"
#include "lib/window_handlers.h"
#include "update/privileged_install.h"
#include "plugins/updater_plugin.h"

extern char** environ;

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void say(const std::string& line) {
  std::cout << line << std::endl;
}

pid_t start_companion() {
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "600";
  char* argv[] = {sleep_path, seconds, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

int install_mode(int argc, char** argv) {
  using namespace qov::platform;
  update::PrivilegedInstallSettings settings;
  auto key = minisign::parse_public_key(env("QOV_TEST_PUBKEY"));
  if (!key) return update::kUsage;
  settings.key = *key;
  settings.running = *semver::parse("0.3.4");
  settings.package_tool = env("QOV_TEST_PACKAGE_TOOL");
  if (!env("QOV_TEST_DPKG_QUERY").empty()) settings.dpkg_tools.dpkg_query = env("QOV_TEST_DPKG_QUERY");
  settings.work_base = env("QOV_TEST_WORK_BASE");
  const std::vector<std::string> args(argv + 2, argv + argc);
  return update::run_privileged_install(args, settings);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qov;
  if (argc >= 2 && std::string_view(argv[1]) == platform::update::kInstallUpdateFlag) return install_mode(argc, argv);
  platform::AppBuilder builder;
  builder.manage(std::make_shared<helper::HelperProc>());
  builder.setup([](platform::App& app) -> std::expected<void, std::string> {
    platform::UpdaterPluginOptions options;
    options.ca_file = env("QOV_TEST_CA");
    options.program = env("QOV_TEST_PROGRAM");
    if (env("QOV_TEST_KIND") == "deb") options.kind = platform::update::InstallKind::Deb;
    if (env("QOV_TEST_KIND") == "file") options.kind = platform::update::InstallKind::File;
    if (!env("QOV_TEST_PKEXEC").empty()) options.pkexec = env("QOV_TEST_PKEXEC");
    if (!env("QOV_TEST_DOWNLOADS").empty()) options.download_base = env("QOV_TEST_DOWNLOADS");
    if (!env("QOV_TEST_DPKG_QUERY").empty()) options.dpkg_tools = platform::update::DpkgTools{.dpkg_query = env("QOV_TEST_DPKG_QUERY")};
    if (!env("QOV_TEST_LOW_SPEED_SECONDS").empty()) {
      options.low_speed_time = std::chrono::seconds(std::stoi(env("QOV_TEST_LOW_SPEED_SECONDS")));
    }
    if (!env("QOV_TEST_MAX_PACKAGE").empty()) options.max_package_size = std::stoul(env("QOV_TEST_MAX_PACKAGE"));
    auto registered = app.register_plugin(std::make_unique<platform::UpdaterPlugin>(env("QOV_TEST_PUBKEY"), options));
    if (!registered) return registered;

    const pid_t companion = start_companion();
    {
      auto& proc = helper::helper_proc_state(app);
      std::lock_guard lock(proc.lock);
      proc.child = helper::ChildHandle{companion, std::nullopt};
    }
    helper::keep_helper_running = true;
    say("companion " + std::to_string(companion));
    platform::on_exit_signals([&app] { shell::quit_app(app); });

    shell::UpdateLoopSettings settings;
    settings.manifest_url = env("QOV_TEST_MANIFEST");
    settings.short_wait = std::chrono::milliseconds(0);
    settings.long_wait = std::chrono::milliseconds(0);
    settings.cycles = 1;
    const bool answer = env("QOV_TEST_ANSWER") == "yes";
    settings.ask = [answer](const std::string& offered, const std::string& running) {
      say("asked " + offered + " " + running + " " + shell::update_question_text(offered, running));
      return answer;
    };
    settings.on_cycle_end = [&app](std::string_view outcome) {
      say("outcome " + std::string(outcome));
      // A quit cancels the download and has asked for status 0 already.
      if (outcome != "restarting" && !outcome.ends_with("the update was cancelled")) app.request_exit(3);
    };
    platform::runtime::spawn(shell::update_check_loop(app.shared_from_this(), std::move(settings)));
    return {};
  });
  auto app = builder.build(context::app_context(context::embedded_asset_table()));
  if (!app) {
    std::cerr << app.error() << std::endl;
    return 2;
  }
  builder.run(std::move(*app));
}
