#include "lib/setup_app.h"

#include <cstring>
#include <thread>

#include "app/exit_signals.h"
#include "config.h"
#include "core/fatal.h"
#include "desktop/tray.h"
#include "helper/supervision.h"
#include "lib/app_script.h"
#include "lib/deep_links.h"
#include "lib/navigation.h"
#include "lib/records.h"
#include "lib/update_check.h"
#include "lib/window_handlers.h"
#include "plugins/deep_link_plugin.h"
#include "plugins/updater_plugin.h"
#include "shell_schemes.h"

namespace qov::shell {
namespace {

constexpr platform::Rgba kTeal{15, 59, 64, 255};

std::expected<void, std::string> create_main_window(platform::App& app) {
  platform::WindowOptions options;
  options.label = std::string(kMainWindowLabel);
  options.url = std::string(context::kBootPageUrl);
  options.title = std::string(config::kProductName);
  options.width = 1280;
  options.height = 820;
  options.min_size = std::pair{380, 600};
  options.background = kTeal;
  options.on_navigation = [weak = std::weak_ptr<platform::App>(app.shared_from_this()),
                           refused = std::make_shared<RefusedUrlHandOver>()](const url::Url& target,
                                                                              bool user_gesture) {
    auto a = weak.lock();
    return a ? on_navigation(*a, target, user_gesture, *refused) : false;
  };
  options.navigation_allowed = navigation_allowed;
  options.refused_document_rules = refused_document_rules();
  options.initialization_scripts.push_back(main_window_script(kPlatformWord, config::kVersion));
  auto window = app.create_window(std::move(options));
  if (!window) return std::unexpected(window.error());
  // The handler holds its own handle to the window.
  (*window)->on_window_event(on_main_window_event);
  return {};
}

std::expected<void, std::string> create_tray(platform::App& app) {
  const auto& icon = app.context().default_window_icon;
  if (!icon) return std::unexpected("invalid icon: icon");
  platform::TrayOptions options;
  options.id = "qov";
  options.rgba = icon->rgba;
  options.width = static_cast<int>(icon->width);
  options.height = static_cast<int>(icon->height);
  options.tooltip = std::string(config::kProductName);
  options.menu = {{"open", "Mở QOV Connect"}, {"quit", "Thoát QOV Connect (tắt cả QOV Helper)"}};
  options.menu_on_left_click = false;
  options.on_menu_event = [weak = std::weak_ptr<platform::App>(app.shared_from_this())](std::string_view id) {
    if (auto a = weak.lock()) on_tray_menu_event(*a, id);
  };
  auto tray = platform::Tray::create(std::move(options));
  if (!tray) return std::unexpected(tray.error());
  // The tray lives in the application's keeping for the life of the process.
  app.keep_alive(std::shared_ptr<platform::Tray>(std::move(*tray)));
  return {};
}

std::expected<void, std::string> add_autostart_grant(platform::App& app) {
  auto added = app.authority().add_grant(context::kAutostartDesktopGrant);
  if (added) return {};
  using Kind = context::GrantError::Kind;
  // The grant text and its pattern are compiled in: failing to parse them is a
  // broken build, not a run-time condition.
  if (added.error().kind == Kind::InvalidCapability || added.error().kind == Kind::InvalidUrlPattern) {
    platform::fatal(added.error().text);
  }
  return std::unexpected(added.error().text);
}

void start_helper_thread(platform::App& app) {
  try {
    std::thread([app = app.shared_from_this()] {
      platform::set_thread_name("helper-startup");
      helper::helper_startup(app);
    }).detach();
  } catch (const std::system_error& e) {
    platform::fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace

std::expected<void, std::string> setup_app(platform::App& app) {
  std::optional<std::filesystem::path> last_start;
  if (auto data = app.path().app_data_dir()) last_start = *data / "last-start.txt";
  app.manage(std::make_shared<LastStart>(LastStart{last_start}));
  app.manage(std::make_shared<PendingDeep>());

  // Ended by the session or a terminal, the shell cleans up as its own quit does.
  platform::on_exit_signals([weak = std::weak_ptr<platform::App>(app.shared_from_this())] {
    if (auto a = weak.lock()) quit_app(*a);
  });
  if (auto ok = create_main_window(app); !ok) return ok;
  if (auto ok = create_tray(app); !ok) return ok;
  if (auto ok = app.register_plugin(std::make_unique<platform::UpdaterPlugin>(std::string(config::kUpdatePubkey))); !ok) {
    return ok;
  }
  platform::runtime::spawn(update_check_loop(app.shared_from_this()));
  if (auto ok = add_autostart_grant(app); !ok) return ok;

  for (const auto& arg : app.args()) {
    if (arg == "--an") {
      if (auto window = main_window(app)) window->hide();
      break;
    }
  }

  start_helper_thread(app);

  auto* deep_link = app.plugin_as<platform::DeepLinkPlugin>("deep-link");
  if (deep_link) {
    app.events().listen(std::string(platform::DeepLinkPlugin::kNewUrlEvent),
                        [weak = std::weak_ptr<platform::App>(app.shared_from_this())](const platform::Event& e) {
                          if (auto a = weak.lock()) on_deep_link_event(*a, e);
                        });
    if (auto links = deep_link->get_current()) {
      std::vector<url::Url> parsed;
      for (const auto& text : *links) {
        if (auto u = url::parse(text)) parsed.push_back(std::move(*u));
      }
      route_deep_links(app, parsed);
    }
  }
  return {};
}

}  // namespace qov::shell
