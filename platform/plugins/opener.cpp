#include "plugins/opener.h"

#include <gio/gio.h>

#include "core/gobject_ptr.h"

namespace qov::platform {

std::expected<void, std::string> open_url_with_system(std::string_view url) {
  const std::string text(url);
  ErrorOut error;
  // The launch context is left default: no particular program is asked for.
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, error.out())) {
    return std::unexpected(std::string(error.message()));
  }
  return {};
}

}  // namespace qov::platform
