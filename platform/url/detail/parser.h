#pragma once
// The URL Standard's basic URL parser (no base URL), shared by parse(), the setters and the
// URL-pattern canonicalisation, which all run it with a state override on an existing record.

#include <optional>
#include <string>
#include <string_view>

#include "url.h"

namespace qov::url::detail {

// The states a caller may start in. Other states are internal to a full parse.
enum class StartState { kHostname, kPort, kPathStart, kOpaquePath, kQuery, kFragment };

// Runs the parser on input (tab and newline removed here, nothing stripped). Without a start
// state the record is filled from scratch; with one, the run edits only what that state owns:
// kPathStart rebuilds the path, which the caller empties first. Returns false on failure.
bool basic_parse(std::string_view input, Url& url, std::optional<StartState> start);

// Input as the standard sees it: ill-formed UTF-8 replaced, ASCII tab and newline removed.
std::string clean_input(std::string_view input);

}  // namespace qov::url::detail
