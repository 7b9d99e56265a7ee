#pragma once
// A plug-in that so far only reserves its name: its page script is in place and
// its commands answer "Command {} not found" until they are built.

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
