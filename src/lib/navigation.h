#pragma once
// The main window's navigation guard and the start page the boot page opens.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "lib/records.h"
#include "url.h"

namespace qov::shell {

enum class SiteWord { None, Site, App };

// Which side of the brand a host belongs to: the bare or www host is "site", the
// web application's host "app", anything else neither.
SiteWord site_word_for(std::string_view host);

// Whether the main window, or a frame in it, may show the URL (pure; no side
// effects). Frames are held to the same rules, silently.
bool navigation_allowed(const url::Url& target);

// Whether a refused URL is handed to the system: only within the opener's global
// scope, and never the asset host over http (nothing of the shell's lives there).
bool hands_refused_to_system(const url::Url& target);

// The web engine's content rule list (JSON) that blocks every http and https
// document the rules above refuse, in any frame, before its request is sent.
std::string refused_document_rules();

// Where a refused URL goes instead of the main window.
using UrlOpener = std::function<void(const std::string& url)>;

// Gives the URL to the system's default handler; failures are ignored.
void open_with_system(const std::string& url);

// Refused URLs on their way to the system. Every one the user asked for goes on;
// of those a page asked for by itself (a script, a timer, a refresh, a form that
// submits itself) one per interval goes on and the rest are dropped, so that a page
// cannot flood the desktop with browser windows. Used on the main thread only.
class RefusedUrlHandOver {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kUnpromptedInterval = std::chrono::seconds(3);

  explicit RefusedUrlHandOver(UrlOpener open = open_with_system, std::function<Clock::time_point()> now = Clock::now);

  // Hands the URL to the opener, or drops it; true when handed over.
  bool hand_over(const std::string& url, bool user_gesture);

 private:
  UrlOpener open_;
  std::function<Clock::time_point()> now_;
  std::optional<Clock::time_point> last_unprompted_;
};

// The guard for the main frame and for new windows: allows or cancels, hands
// refused URLs to `refused` (see hands_refused_to_system), marks `page_reached`
// (then routes a deep link that waited for the page) and remembers the side last
// used in "last-start.txt".
bool on_navigation(const platform::App& app, const url::Url& target, bool user_gesture,
                   RefusedUrlHandOver& refused);

// The address the boot page opens: a waiting deep link (handed out once), else
// the side last used.
std::string start_url(const platform::App& app);

std::optional<std::filesystem::path> last_start_path(const platform::App& app);
PendingDeep& pending_deep_state(const platform::App& app);

}  // namespace qov::shell
