#pragma once
// Puts an application together: plug-ins in order, shared records, the web
// permission answer, the command dispatcher and the set-up hook; then builds it
// from the application context and runs the GTK event loop.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"

namespace qov::platform {

using SetupHook = std::function<std::expected<void, std::string>(App&)>;

class AppBuilder {
 public:
  // The framework's defaults, among them this run's random invoke key.
  AppBuilder();

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  // Registering the same type twice is a broken invariant and stops the process.
  template <typename T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    if (!pending_states_->manage(std::move(value))) fatal("state for this type is already being managed");
    return *this;
  }
  AppBuilder& on_web_permission(PermissionHandler handler);
  AppBuilder& invoke_handler(CommandDispatcher dispatcher);
  AppBuilder& setup(SetupHook hook);

  // Initialises GTK on this thread, adds the built-in command groups, then sets up
  // each plug-in in the order it was added.
  std::expected<std::shared_ptr<App>, std::string> build(context::AppContext context);

  // Runs the event loop on this thread; the set-up hook runs on its first pass.
  // Ends the process with the requested exit code when the loop ends.
  [[noreturn]] void run(std::shared_ptr<App> app);

 private:
  std::string invoke_key_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<StateRegistry> pending_states_ = std::make_shared<StateRegistry>();
  PermissionHandler permission_handler_;
  CommandDispatcher dispatcher_;
  SetupHook setup_;
};

}  // namespace qov::platform
