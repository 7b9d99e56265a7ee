#include "app/builder.h"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

#include "app/main_thread.h"
#include "core/fatal.h"
#include "core/process_args.h"
#include "ipc/asset_handler.h"
#include "ipc/ipc_handler.h"
#include "plugins/builtin_groups.h"
#include "plugins/event_group.h"
#include "plugins/resources_group.h"
#include "shell_schemes.h"

namespace qov::platform {
namespace {

std::string random_invoke_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) fatal("failed to draw the invoke key from the system's random source");
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

// The page scripts every web view starts with; the bridge gets this run's key.
std::vector<std::string> global_scripts(const context::AppContext& context, const std::string& key) {
  std::vector<std::string> scripts;
  for (const auto& script : context.page_scripts) {
    std::string source(script.source);
    if (script.name == "core") {
      static constexpr std::string_view kPlaceholder = "__QOV_INVOKE_KEY__";
      if (auto at = source.find(kPlaceholder); at != std::string::npos) source.replace(at, kPlaceholder.size(), key);
    }
    scripts.push_back(std::move(source));
  }
  return scripts;
}

GObjectPtr<WebKitWebContext> make_web_context(const PathResolver& paths) {
  // The web engine keeps its storage, cookies and caches in the application's own
  // data directory, beside the shell's files.
  if (auto data = paths.app_data_dir()) {
    const std::string base = (*data).string();
    const std::string cache = (*data / "cache").string();
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                        nullptr));
    return GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  }
  return GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
}

}  // namespace

AppBuilder::AppBuilder() : invoke_key_(random_invoke_key()) {}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::on_web_permission(PermissionHandler handler) {
  permission_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandDispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<std::shared_ptr<App>, std::string> AppBuilder::build(context::AppContext context) {
  mark_main_thread();
  const std::string identifier(context.config.identifier);
  g_set_prgname(identifier.c_str());
  g_set_application_name(std::string(context.config.product_name).c_str());
  // GTK prints its own message and ends the process when there is no display.
  gtk_init(nullptr, nullptr);

  auto app = std::make_shared<App>(std::move(context), process_args(), invoke_key_, pending_states_);
  app->set_dispatcher(std::move(dispatcher_));

  auto web_context = make_web_context(app->path());
  AssetHandler::register_on(web_context.get(), app->context().assets);
  IpcHandler::register_on(web_context.get(), app);
  app->set_window_factory(std::make_unique<WindowFactory>(
      web_context.get(), global_scripts(app->context(), app->invoke_key()), app->context().default_window_icon,
      std::move(permission_handler_)));
  app->events().set_page_sink([weak = std::weak_ptr<App>(app)](const std::string& label, const std::string& script) {
    if (auto a = weak.lock()) {
      if (auto window = a->get_webview_window(label)) window->evaluate_script(script);
    }
  });

  app->add_plugin(std::make_unique<EventGroup>());
  add_builtin_groups(*app);
  app->add_plugin(std::make_unique<ResourcesGroup>());
  for (auto& plugin : plugins_) {
    if (auto ok = plugin->setup(*app); !ok) return std::unexpected(ok.error());
    app->add_plugin(std::move(plugin));
  }
  plugins_.clear();
  return app;
}

void AppBuilder::run(std::shared_ptr<App> app) {
  if (setup_) {
    // The first thing the loop does.
    post_to_main(
        [app, hook = std::move(setup_)] {
          if (auto ok = hook(*app); !ok) {
            fatal("Failed to setup app: error encountered during setup hook: " + ok.error());
          }
        },
        G_PRIORITY_HIGH);
  }
  gtk_main();
  app->release_kept();
  std::fflush(nullptr);
  // Worker threads may still run; static destructors must not race them.
  _exit(app->exit_code());
}

}  // namespace qov::platform
