#pragma once
// A plug-in of the application shell: set up during the build (or when registered
// at run time) and answering the page calls "plugin:<name>|<command>".

#include <expected>
#include <string>
#include <string_view>

#include "ipc/call.h"

namespace qov::platform {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs once, on the main thread, in the order the plug-ins were added.
  virtual std::expected<void, std::string> setup(App& app);
  // Takes over a page call of one of its commands and answers it; returns false
  // (leaving the call untouched) for a command it does not have.
  virtual bool handle(Call& call);
};

inline std::expected<void, std::string> Plugin::setup(App&) { return {}; }
inline bool Plugin::handle(Call&) { return false; }

}  // namespace qov::platform
