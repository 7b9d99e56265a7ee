#pragma once
// The autostart plug-in: pages switch the start at log-in on and off (under the
// "autostart-desktop" grant); the entry starts the program with the given arguments.

#include <memory>
#include <string>
#include <vector>

#include "app/plugin.h"
#include "desktop/autostart.h"

namespace qov::platform {

class AutostartPlugin final : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> launch_args) : launch_args_(std::move(launch_args)) {}
  std::string_view name() const override { return "autostart"; }
  std::expected<void, std::string> setup(App& app) override;
  bool handle(Call& call) override;

 private:
  std::vector<std::string> launch_args_;
  std::unique_ptr<Autostart> autostart_;
};

}  // namespace qov::platform
