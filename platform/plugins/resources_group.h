#pragma once
// The built-in "resources" command group: pages close the handles they hold.

#include "app/plugin.h"

namespace qov::platform {

class ResourcesGroup final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(Call& call) override;
};

}  // namespace qov::platform
