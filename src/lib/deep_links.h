#pragma once
// Links of the scheme "qov" open pages of the public web site or of the web
// application: at once when a remote page is showing, else through the boot
// page's next start_url call.

#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "url.h"

namespace qov::shell {

// The https address a link stands for, or none for a link that is not usable.
std::optional<std::string> deep_link_target(const url::Url& link);

// Handler of "deep-link://new-url": the payload is a JSON array of URL texts.
void on_deep_link_event(const platform::App& app, const platform::Event& event);

// Routes the first usable link of the list; never fails.
void route_deep_links(const platform::App& app, const std::vector<url::Url>& links);

// Called once, when the remote page is first reached: a link still waiting in
// `PendingDeep` is taken and the main window is sent there as for a later link.
void route_waiting_deep_link(const platform::App& app);

}  // namespace qov::shell
