#pragma once
// The main window's navigation guard and the start page the boot page opens.

#include <optional>
#include <string>

#include "app/app.h"
#include "url.h"

namespace qov::shell {

enum class SiteWord { None, Site, App };

// Which side of the brand a host belongs to: the bare or www host is "site", the
// web application's host "app", anything else neither.
SiteWord site_word_for(std::string_view host);

// Whether the main window may show the URL (pure; no side effects).
bool navigation_allowed(const url::Url& target);

// The guard: allows or cancels, hands refused URLs to the system's browser, marks
// `page_reached` and remembers the side last used in "last-start.txt".
bool on_navigation(const platform::App& app, const url::Url& target);

// The address the boot page opens: a waiting deep link, else the side last used.
std::string start_url(const platform::App& app);

std::optional<std::filesystem::path> last_start_path(const platform::App& app);

}  // namespace qov::shell
