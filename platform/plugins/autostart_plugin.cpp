#include "plugins/autostart_plugin.h"

#include <filesystem>

#include "app/app.h"
#include "core/runtime.h"

namespace qov::platform {

std::expected<void, std::string> AutostartPlugin::setup(App& app) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program's path: " + ec.message());
  autostart_ = std::make_unique<Autostart>(std::string(app.context().config.product_name), exe.string(),
                                           launch_args_);
  return {};
}

bool AutostartPlugin::handle(Call& call) {
  const std::string& command = call.command;
  if (command != "enable" && command != "disable" && command != "is_enabled") return false;
  // File work stays off the main thread.
  runtime::post_blocking([autostart = autostart_.get(), command, responder = call.responder] {
    if (command == "is_enabled") {
      auto enabled = autostart->is_enabled();
      if (enabled) responder->resolve(*enabled);
      else responder->reject_text(enabled.error());
      return;
    }
    auto done = command == "enable" ? autostart->enable() : autostart->disable();
    if (done) responder->resolve(nullptr);
    else responder->reject_text(done.error());
  });
  return true;
}

}  // namespace qov::platform
