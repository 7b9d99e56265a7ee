#pragma once
// The built-in "app" command group: the application's name, version, identifier,
// the platform layer's version, how it was installed, and listeners (which the
// desktop never calls: it has no application events for pages).

#include "app/plugin.h"

namespace qov::platform {

class AppGroup final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool handle(Call& call) override;
};

}  // namespace qov::platform
