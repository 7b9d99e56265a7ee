#pragma once
// The running application: the context it was built from, the registry of shared
// records, windows by label, plug-ins, events, paths and the exit request. Lives
// until the process ends; handlers hold it through shared pointers.

#include <expected>
#include <functional>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.h"
#include "app/paths.h"
#include "app/plugin.h"
#include "app/resources.h"
#include "app/state.h"
#include "app/window.h"
#include "app_context.h"
#include "ipc/call.h"

namespace qov::platform {

// The command handler for page calls that name no plug-in; false when it does not
// know the command (the call is then answered "Command {} not found").
using CommandDispatcher = std::function<bool(Call&)>;

class App : public std::enable_shared_from_this<App> {
 public:
  App(context::AppContext context, std::vector<std::string> args, std::string invoke_key,
      std::shared_ptr<StateRegistry> states);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const context::AppContext& context() const { return context_; }
  context::Authority& authority() const { return *context_.authority; }
  const std::vector<std::string>& args() const { return args_; }
  const std::string& invoke_key() const { return invoke_key_; }
  const PathResolver& path() const { return paths_; }
  EventBus& events() { return events_; }
  StateRegistry& states() { return *states_; }
  // Handles that pages hold (open files); closed when their page goes away.
  ResourceTable& resources() { return resources_; }

  // Registers a shared record; a type registered before keeps its first value.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return states_->manage(std::move(value));
  }
  template <typename T>
  T& state(std::source_location where = std::source_location::current()) const {
    return states_->state<T>(where);
  }

  // Plug-ins, in the order they were added.
  Plugin* plugin(std::string_view name) const;
  template <typename P>
  P* plugin_as(std::string_view name) const {
    return dynamic_cast<P*>(plugin(name));
  }
  // Adds and sets up a plug-in while the application runs (main thread).
  std::expected<void, std::string> register_plugin(std::unique_ptr<Plugin> plugin);

  // Windows (creation on the main thread; lookup from any thread).
  std::expected<std::shared_ptr<WebviewWindow>, std::string> create_window(WindowOptions options);
  std::shared_ptr<WebviewWindow> get_webview_window(std::string_view label) const;

  // Ends the event loop; the process then exits with `code`. Any thread.
  void request_exit(int code) const;

  // Set by the builder.
  void set_dispatcher(CommandDispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }
  const CommandDispatcher& dispatcher() const { return dispatcher_; }
  void set_window_factory(std::unique_ptr<WindowFactory> factory) { window_factory_ = std::move(factory); }
  void add_plugin(std::unique_ptr<Plugin> plugin);

  // Keeps an object (a tray, a subscription) alive for the life of the application.
  void keep_alive(std::shared_ptr<void> object) {
    std::lock_guard lock(mutex_);
    kept_.push_back(std::move(object));
  }

  // Releases the kept objects, last kept first, so that they clean up after
  // themselves (the tray removes its icon files). Main thread, once the loop ended.
  void release_kept();

  // Exit code requested so far (0 when none).
  int exit_code() const { return exit_code_; }

 private:
  context::AppContext context_;
  std::vector<std::string> args_;
  std::string invoke_key_;
  PathResolver paths_;
  EventBus events_;
  ResourceTable resources_;
  std::shared_ptr<StateRegistry> states_;
  CommandDispatcher dispatcher_;
  std::unique_ptr<WindowFactory> window_factory_;

  mutable std::mutex mutex_;  // guards plugins_ and windows_
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::shared_ptr<WebviewWindow>> windows_;
  std::vector<std::shared_ptr<void>> kept_;
  mutable std::atomic<int> exit_code_{0};
};

}  // namespace qov::platform
