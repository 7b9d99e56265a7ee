#pragma once
// Which URLs the opener hands to other programs: those that match the opener's
// global URL scope ("mailto:*", "tel:*", "http://*", "https://*"). Anything else
// (local files, other programs' schemes) is never handed to the desktop on a
// page's behalf.

#include "url.h"

namespace qov::platform {

// Matches the URL as parsed and serialized, never the text a page sent: the parser
// lower-cases the scheme and strips leading spaces and control characters, so no
// spelling can make another scheme look like one of these.
bool opener_scope_allows(const url::Url& url);

}  // namespace qov::platform
