#pragma once
// Installing the companion: one install at a time in the whole process, the install
// script run with Node.js, its output relayed to the page as "helper-progress"
// events, then the companion kept running and started.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/runtime.h"

namespace qov::platform {
class App;
}

namespace qov::helper {

inline constexpr std::string_view kInstallBusy = "Đang cài QOV Helper";
inline constexpr std::string_view kInstallNoNode = "Không tìm thấy Node.js trong app hoặc trên máy";
inline constexpr std::string_view kInstallNoDataDir = "Không tìm thấy thư mục dữ liệu của app";
inline constexpr std::string_view kInstallFailedPrefix = "Cài QOV Helper lỗi: ";
inline constexpr std::string_view kInstallUnknownError = "không rõ";
inline constexpr std::string_view kInstallDone = "✓ Xong — QOV Helper đang chạy trong app";
inline constexpr std::string_view kInstallNotDone = "✖ Chưa cài xong";

using InstallResult = std::expected<void, std::string>;

// The package URL the script downloads: on the web application's host.
std::string helper_package_url();

// The install routine on the blocking pool: finds Node.js and the folders, creates
// the helper root, runs the script and, when it ends with status 0, sets
// keep_helper_running and (re)starts the companion: a child of the shell that
// still runs the old files is ended first. Blocks until all of that is done.
InstallResult install_helper(const std::shared_ptr<platform::App>& app);

// The whole install as a task: refuses at once with kInstallBusy while another
// install runs; otherwise runs install_helper on the blocking pool, clears the
// install flag and sends the final event. Sets `result` before it ends.
platform::runtime::Task run_helper_install(std::shared_ptr<platform::App> app, InstallResult& result);

}  // namespace qov::helper
