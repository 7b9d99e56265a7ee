#include "plugins/deep_link_plugin.h"

#include <algorithm>

#include "app/app.h"
#include "url.h"

namespace qov::platform {

std::optional<std::string> DeepLinkPlugin::link_in(const std::vector<std::string>& argv,
                                                   const std::vector<std::string>& schemes) {
  if (argv.size() != 2) return std::nullopt;
  auto parsed = url::parse(argv[1]);
  if (!parsed || std::find(schemes.begin(), schemes.end(), parsed->scheme) == schemes.end()) return std::nullopt;
  return parsed->href();
}

std::expected<void, std::string> DeepLinkPlugin::setup(App& app) {
  app_ = &app;
  const auto& config = app.context().config.plugins;
  if (auto it = config.find("deep-link"); it != config.end()) {
    const auto& desktop = (*it)["desktop"];
    if (desktop.is_object() && desktop.contains("schemes") && desktop["schemes"].is_array()) {
      for (const auto& scheme : desktop["schemes"]) {
        if (scheme.is_string()) schemes_.push_back(scheme.get<std::string>());
      }
    }
  }
  if (auto link = link_in(app.args(), schemes_)) current_ = std::vector<std::string>{*link};
  return {};
}

std::optional<std::vector<std::string>> DeepLinkPlugin::get_current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinkPlugin::handle_cli_arguments(const std::vector<std::string>& argv) {
  auto link = link_in(argv, schemes_);
  if (!link) return;
  {
    std::lock_guard lock(mutex_);
    current_ = std::vector<std::string>{*link};
  }
  if (app_) app_->events().emit(kNewUrlEvent, nlohmann::json::array({*link}));
}

bool DeepLinkPlugin::handle(Call& call) {
  if (call.command != "get_current") return false;
  auto current = get_current();
  call.responder->resolve(current ? nlohmann::json(*current) : nlohmann::json());
  return true;
}

}  // namespace qov::platform
