#include "private_bus.h"

#include <glib.h>

#include <filesystem>

#include "core/gobject_ptr.h"

namespace qov::test {
namespace {

std::string make_folder() {
  platform::GCharPtr made(g_dir_make_tmp("qov-bus-XXXXXX", nullptr));
  return made ? made.get() : "";
}

ChildOptions daemon_options(const std::string& config_file, const std::string& folder) {
  ChildOptions options;
  // In the foreground, so that the bus is this process's child and always reaped.
  options.argv = {"/usr/bin/dbus-daemon", "--nofork", "--print-address=1"};
  if (config_file.empty()) {
    options.argv.push_back("--session");
    options.argv.push_back("--address=unix:dir=" + folder);
  } else {
    options.argv.push_back("--config-file=" + config_file);
  }
  options.env = environment_with({});
  options.pipe_stdout = true;
  // It warns about its descriptor limit when not privileged enough to raise it.
  options.quiet_stderr = true;
  return options;
}

}  // namespace

PrivateBus::PrivateBus(const std::string& config_file)
    : folder_(config_file.empty() ? make_folder() : std::string()),
      daemon_(daemon_options(config_file, folder_)) {
  // The address is printed once the bus listens.
  if (auto line = daemon_.read_line(); line && !line->empty()) address_ = *line;
}

PrivateBus::~PrivateBus() {
  // A bus that ends by itself removes its socket; the folder goes in any case.
  daemon_.terminate();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace qov::test
