#pragma once
// The built-in "event" command group: pages listen to and emit events.

#include "app/plugin.h"

namespace qov::platform {

class EventGroup final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  bool handle(Call& call) override;
};

}  // namespace qov::platform
