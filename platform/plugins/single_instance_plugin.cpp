#include "plugins/single_instance_plugin.h"

#include <unistd.h>

#include <cstdio>

#include "app/app.h"
#include "core/gobject_ptr.h"

namespace qov::platform {

std::expected<void, std::string> SingleInstancePlugin::setup(App& app) {
  SingleInstanceOptions options;
  options.identifier = std::string(app.context().config.identifier);
  GCharPtr cwd(g_get_current_dir());
  options.self = SecondLaunch{app.args(), cwd.get()};
  options.on_second_launch = [&app, callback = callback_](SecondLaunch launch) {
    if (callback) callback(app, std::move(launch.argv), std::move(launch.cwd));
  };
  auto started = SingleInstance::start(std::move(options));
  if (!started) return std::unexpected(started.error());
  if (started->role == InstanceRole::HandedOver) {
    std::fflush(nullptr);
    _exit(0);
  }
  instance_ = std::move(started->instance);
  return {};
}

}  // namespace qov::platform
