#pragma once
// The operating-system information plug-in.

#include "app/plugin.h"

namespace qov::platform {

class OsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  bool handle(Call& call) override;
};

}  // namespace qov::platform
