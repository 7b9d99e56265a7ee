#pragma once
// The deep-link plug-in: the link the program was started with, and the
// "deep-link://new-url" event for a link that a later launch hands over.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/plugin.h"

namespace qov::platform {

class DeepLinkPlugin final : public Plugin {
 public:
  static constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

  std::string_view name() const override { return "deep-link"; }
  // Reads the desktop schemes from the "deep-link" plug-in configuration and takes
  // the launch link from the process's arguments.
  std::expected<void, std::string> setup(App& app) override;
  bool handle(Call& call) override;

  // The current link(s), if any.
  std::optional<std::vector<std::string>> get_current() const;
  // A later launch's argument list: a link is taken only when exactly one argument
  // follows the program path and it is a URL of a configured scheme; it becomes the
  // current link and the new-link event is emitted.
  void handle_cli_arguments(const std::vector<std::string>& argv);

  // The link in an argument list, by the rule above.
  static std::optional<std::string> link_in(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& schemes);

 private:
  App* app_ = nullptr;  // the application outlives its plug-ins' use
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace qov::platform
