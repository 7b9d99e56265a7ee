#pragma once
// A plug-in that only reserves its name: every page command it is asked for is
// answered "Command {} not found" (the image, menu and tray groups, which pages
// of this shell do not get).

#include <string>

#include "app/plugin.h"

namespace qov::platform {

class NamedPlugin final : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace qov::platform
