#include "plugins/builtin_groups.h"

#include <memory>

#include "app/app.h"
#include "plugins/app_group.h"
#include "plugins/named_plugin.h"
#include "plugins/path_group.h"
#include "plugins/webview_group.h"
#include "plugins/window_group.h"

namespace qov::platform {

void add_builtin_groups(App& app) {
  app.add_plugin(std::make_unique<AppGroup>());
  app.add_plugin(std::make_unique<WindowGroup>());
  app.add_plugin(std::make_unique<WebviewGroup>());
  app.add_plugin(std::make_unique<PathGroup>());
  app.add_plugin(std::make_unique<NamedPlugin>("image"));
  app.add_plugin(std::make_unique<NamedPlugin>("menu"));
  app.add_plugin(std::make_unique<NamedPlugin>("tray"));
}

}  // namespace qov::platform
