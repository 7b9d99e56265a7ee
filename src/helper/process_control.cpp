#include "helper/process_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "config.h"
#include "desktop/os_error.h"
#include "helper/child_ending.h"
#include "helper/health_probe.h"
#include "helper/spawn_process.h"
#include "core/unique_fd.h"

namespace qov::helper {

using platform::UniqueFd;
namespace {

namespace fs = std::filesystem;

// The path exists once symbolic links are followed; its type does not matter.
bool metadata_readable(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool regular_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The shell's PATH split at every ':', empty entries kept; none when PATH is unset.
std::vector<std::string_view> shell_path_entries() {
  std::vector<std::string_view> entries;
  const char* value = std::getenv("PATH");
  if (!value) return entries;
  std::string_view rest(value);
  while (true) {
    const auto colon = rest.find(':');
    entries.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return entries;
}

// Folders where Node.js usually lives on the systems the companion runs on; the
// list is the same everywhere.
constexpr std::string_view kNodeFolders[] = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin",
                                             "C:\\Program Files\\nodejs"};
constexpr std::string_view kPathFolders[] = {"/opt/homebrew/bin", "/usr/local/bin"};

// "helper.log" in the log folder, opened for appending; no descriptor when the
// folder cannot be resolved or the file cannot be opened.
UniqueFd open_helper_log(const platform::App& app) {
  auto dir = app.path().app_log_dir();
  if (!dir) return {};
  std::error_code ignored;
  fs::create_directories(*dir, ignored);
  return UniqueFd(::open((*dir / "helper.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
}

}  // namespace

std::optional<fs::path> helper_root(const platform::App& app) {
  auto data = app.path().app_data_dir();
  if (!data) return std::nullopt;
  return *data / "helper";
}

bool helper_installed(const platform::App& app) {
  auto root = helper_root(app);
  return root && regular_file(*root / "helper" / "index.mjs");
}

std::optional<fs::path> find_node(const platform::App& app) {
  if (auto resources = app.path().resource_dir()) {
    for (fs::path candidate : {*resources / "resources" / "node" / "bin" / "node",
                               *resources / "resources" / "node" / "node"}) {
      if (metadata_readable(candidate)) return candidate;
    }
  }
  for (std::string_view entry : shell_path_entries()) {
    fs::path candidate = fs::path(entry) / "node";
    if (metadata_readable(candidate)) return candidate;
  }
  for (std::string_view folder : kNodeFolders) {
    fs::path candidate = fs::path(folder) / "node";
    if (metadata_readable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string helper_path_env(const platform::App& app, const fs::path& node) {
  std::vector<std::string> entries;
  // "node" found in the working folder has the empty folder as its parent.
  if (node.has_relative_path()) entries.push_back(node.parent_path().string());
  if (auto root = helper_root(app)) entries.push_back((*root / "node_modules" / "ffmpeg-static").string());
  for (std::string_view entry : shell_path_entries()) entries.emplace_back(entry);
  for (std::string_view folder : kPathFolders) entries.emplace_back(folder);

  std::string joined;
  for (const auto& entry : entries) {
    // A folder holding the separator cannot be written into the list at all.
    if (entry.find(':') != std::string::npos) return {};
    if (&entry != &entries.front()) joined += ':';
    joined += entry;
  }
  return joined;
}

HelperProc& helper_proc_state(const platform::App& app) { return app.state<HelperProc>(); }

namespace {

// The child the shell started last has not ended: it is still coming up (its port
// may not be open yet) or running. An ended one is collected here.
bool own_child_running(HelperProc& proc) {
  std::lock_guard guard(proc.lock);
  if (!proc.child || proc.child->exit_status || proc.child->pid <= 0) return false;
  int status = 0;
  const pid_t got = ::waitpid(proc.child->pid, &status, WNOHANG);
  if (got == 0) return true;
  if (got == proc.child->pid) proc.child->exit_status = status;
  return false;
}

// start_helper's steps; the caller holds proc.start_lock.
std::expected<void, std::string> start_locked(const platform::App& app, HelperProc& proc) {
  if (own_child_running(proc)) return {};
  if (probe_helper()) return {};
  auto root = helper_root(app);
  if (!root) return std::unexpected("Không tìm thấy thư mục dữ liệu của app");
  if (!helper_installed(app)) return std::unexpected("Chưa cài QOV Helper trong app");
  auto node = find_node(app);
  if (!node) return std::unexpected("Không tìm thấy Node.js");

  const UniqueFd log = open_helper_log(app);
  UniqueFd log_for_stderr;
  if (log) log_for_stderr = UniqueFd(::fcntl(log.get(), F_DUPFD_CLOEXEC, 0));

  SpawnOptions options;
  options.program = *node;
  options.args = {"helper/index.mjs"};
  options.cwd = *root;
  options.env_set = {{"PATH", helper_path_env(app, *node)},
                     {"QOV_HELPER_MANAGED", std::string(config::kHelperManagedMarker)},
                     {"QOV_HELPER_SUPERVISED", "1"}};
  options.stdout_fd = log.get();
  options.stderr_fd = log_for_stderr.get();
  auto pid = spawn_process(options);
  if (!pid) return std::unexpected("Không bật được QOV Helper: " + platform::os_error_text(pid.error()));

  {
    std::lock_guard guard(proc.lock);
    // stop_helper clears the flag before it takes the handle, so a stop that came
    // while this child was starting is seen here; the stop wins.
    if (keep_helper_running.load()) {
      proc.child = ChildHandle{*pid, std::nullopt};
      return {};
    }
  }
  end_child(*pid);
  return {};
}

}  // namespace

std::expected<void, std::string> start_helper(const platform::App& app) {
  HelperProc& proc = helper_proc_state(app);
  std::lock_guard starting(proc.start_lock);
  return start_locked(app, proc);
}

std::expected<void, std::string> restart_helper(const platform::App& app) {
  HelperProc& proc = helper_proc_state(app);
  std::lock_guard starting(proc.start_lock);
  std::optional<ChildHandle> old;
  {
    std::lock_guard guard(proc.lock);
    old = std::exchange(proc.child, std::nullopt);
  }
  // Ended and collected before the next starts, so that it frees its port.
  if (old && !old->exit_status) end_child(old->pid);
  return start_locked(app, proc);
}

void stop_helper(const platform::App& app) {
  keep_helper_running.exchange(false);
  HelperProc& proc = helper_proc_state(app);
  std::optional<ChildHandle> child;
  {
    std::lock_guard guard(proc.lock);
    child = std::exchange(proc.child, std::nullopt);
  }
  if (child && !child->exit_status) kill_child(child->pid);
}

}  // namespace qov::helper
