#pragma once
// Opening URLs with the system's default handler (the user's browser, mail
// program, dialer).

#include <expected>
#include <string>
#include <string_view>

#include "plugins/opener_scope.h"

namespace qov::platform {

// Hands the URL to the desktop's default handler for its scheme, without waiting
// for the handler to start. Main thread or any thread.
std::expected<void, std::string> open_url_with_system(std::string_view url);

}  // namespace qov::platform
