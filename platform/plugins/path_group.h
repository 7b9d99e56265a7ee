#pragma once
// The built-in "path" command group: path text operations with POSIX rules and the
// well-known folders.

#include "app/plugin.h"

namespace qov::platform {

class PathGroup final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  bool handle(Call& call) override;
};

}  // namespace qov::platform
