#pragma once
// The Origin header of a page call, which decides whether the call is local or
// from which remote page it comes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url.h"

namespace qov::platform {

// nullopt for a request without the header. Errors are the texts the page gets
// (with HTTP status 500): "missing Origin header", "Origin header value must be a
// string" (a byte other than printable ASCII or tab), "Origin header is not a
// valid URL".
std::expected<url::Url, std::string> parse_origin_header(std::optional<std::string_view> value);

}  // namespace qov::platform
