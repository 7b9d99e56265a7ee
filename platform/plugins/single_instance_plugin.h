#pragma once
// The single-instance plug-in: during the build it decides whether this launch is
// the first one (serving later launches), an independent one (no session bus), or a
// later one, which hands its arguments over and ends the process with status 0.

#include <functional>
#include <memory>

#include "app/plugin.h"
#include "desktop/single_instance.h"

namespace qov::platform {

// Receives a later launch's arguments and working directory on the hand-over thread.
using SecondInstanceCallback = std::function<void(const App&, std::vector<std::string>, std::string)>;

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }
  std::expected<void, std::string> setup(App& app) override;

 private:
  SecondInstanceCallback callback_;
  std::unique_ptr<SingleInstance> instance_;  // serves the hand-over for the process's life
};

}  // namespace qov::platform
