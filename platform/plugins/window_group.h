#pragma once
// The built-in "window" command group: what a page may ask about its window and
// the monitors (read from the real GTK window), and the maximize toggle of a
// window's title bar.

#include "app/plugin.h"

namespace qov::platform {

class WindowGroup final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(Call& call) override;
};

}  // namespace qov::platform
