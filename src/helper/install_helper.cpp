#include "helper/install_helper.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "config.h"
#include "desktop/os_error.h"
#include "helper/helper_proc.h"
#include "helper/installer_output.h"
#include "helper/installer_process.h"
#include "helper/process_control.h"
#include "helper/progress_event.h"

namespace qov::helper {

std::string helper_package_url() { return std::string(config::kAppBaseUrl) + "helper/qov-helper-latest.tgz"; }

InstallResult install_helper(const std::shared_ptr<platform::App>& app) {
  const auto node = find_node(*app);
  if (!node) return std::unexpected(std::string(kInstallNoNode));
  const auto root = helper_root(*app);
  if (!root) return std::unexpected(std::string(kInstallNoDataDir));
  const auto resources = app->path().resource_dir();
  if (!resources) return std::unexpected(resources.error());
  const auto script = *resources / "resources" / "helper-bootstrap.mjs";

  std::error_code error;
  std::filesystem::create_directories(*root, error);  // 0777 before the umask
  if (error) return std::unexpected(platform::os_error_text(error));

  const InstallerCommand command{*node, script, *root, helper_package_url(), helper_path_env(*app, *node)};
  auto outcome = run_installer(*app, command);
  if (!outcome) return std::unexpected(std::move(outcome.error()));

  if (outcome->succeeded) {
    keep_helper_running.exchange(true);
    // A companion the shell started still runs the old files: it is restarted on
    // the new ones. One the shell did not start is left as it is.
    return restart_helper(*app);
  }
  const auto lines = split_lines(outcome->stderr_text);
  return std::unexpected(std::string(kInstallFailedPrefix) +
                         std::string(lines.empty() ? kInstallUnknownError : lines.back()));
}

platform::runtime::Task run_helper_install(std::shared_ptr<platform::App> app, InstallResult& result) {
  if (helper_installing.exchange(true)) {
    // The flag belongs to the install that runs; no event for this refusal.
    result = std::unexpected(std::string(kInstallBusy));
    co_return;
  }
  InstallResult outcome;
  try {
    outcome = co_await platform::runtime::blocking([&app] { return install_helper(app); });
  } catch (const std::exception& failure) {
    outcome = std::unexpected(std::string(failure.what()));
  }
  helper_installing.exchange(false);
  emit_helper_progress(*app, outcome ? kInstallDone : kInstallNotDone);
  result = std::move(outcome);
}

}  // namespace qov::helper
