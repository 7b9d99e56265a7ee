#pragma once
// Opening URLs with the system's default handler (the user's browser, mail
// program, dialer).

#include <expected>
#include <string>
#include <string_view>

#include "url.h"

namespace qov::platform {

// Whether the URL lies in the opener's global scope: its parsed scheme is "http",
// "https", "mailto" or "tel". Anything else (local files, other programs' schemes)
// is never handed to the desktop on a page's behalf. The parser has already lowered
// the scheme and dropped surrounding white space, so no spelling slips through.
bool opener_scope_allows(const url::Url& url);

// Hands the URL to the desktop's default handler for its scheme, without waiting
// for the handler to start. Main thread or any thread.
std::expected<void, std::string> open_url_with_system(std::string_view url);

}  // namespace qov::platform
