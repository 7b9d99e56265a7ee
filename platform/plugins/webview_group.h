#pragma once
// The built-in "webview" command group: the web views, their place and size, and
// the web inspector in builds made for developers.

#include "app/plugin.h"

namespace qov::platform {

class WebviewGroup final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }
  bool handle(Call& call) override;
};

}  // namespace qov::platform
