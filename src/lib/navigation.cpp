#include "lib/navigation.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "acl.h"
#include "config.h"
#include "lib/deep_links.h"
#include "plugins/opener.h"
#include "shell_schemes.h"

namespace qov::shell {
namespace {

// The whole file, or nothing when any part of the read fails. It is compared with
// ASCII words only, and a text that is not UTF-8 can never equal one, so the bytes
// serve as the text.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

// Best effort: the parent folder (0777) and the file (0666) get the umask; no newline.
void write_word(const std::filesystem::path& path, std::string_view word) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  while (!word.empty()) {
    const ssize_t n = ::write(fd, word.data(), word.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    word.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// The rule list's pattern (a regular expression) for the URL of a site host: the
// domain itself or any sub-domain, with any user information and port, as the
// engine writes the URL (lower-case host, a path that starts with "/").
std::string site_host_pattern() {
  std::string domain;
  for (const char c : config::kSiteDomain) {
    if (c == '.') domain += '\\';
    domain += c;
  }
  return "^https://([^/?#]*@)?([^/?#@:]*\\.)?" + domain + "(:[0-9]+)?/";
}

}  // namespace

SiteWord site_word_for(std::string_view host) {
  if (host == config::kSiteDomain || host == config::kWwwHost) return SiteWord::Site;
  if (host == config::kAppHost) return SiteWord::App;
  return SiteWord::None;
}

bool navigation_allowed(const url::Url& target) {
  const std::string& scheme = target.scheme;
  if (scheme == "blob" || scheme == "data" || scheme == "about" || scheme == context::kAssetScheme) return true;
  // Plain http is never the shell's own: it serves its pages only on the asset scheme.
  if (scheme == "https") {
    if (!target.host) return false;
    const std::string_view host = *target.host;
    const std::string_view domain = config::kSiteDomain;
    // The domain itself or any sub-domain; "xqov.example" and "qov.example." are not.
    return host == domain ||
           (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
  }
  return false;
}

bool hands_refused_to_system(const url::Url& target) {
  if (target.scheme == "http" && target.host && *target.host == context::kAssetHttpHost) return false;
  return platform::opener_scope_allows(target);
}

std::string refused_document_rules() {
  // Block every http and https document, then let the site's hosts through; other
  // schemes are decided before a load starts. The domain is a checked host name,
  // so its dots are all that needs escaping.
  const auto documents = [](std::string filter) {
    return nlohmann::json{{"url-filter", std::move(filter)}, {"resource-type", {"document"}}};
  };
  const nlohmann::json rules = {
      {{"trigger", documents("^https?://")}, {"action", {{"type", "block"}}}},
      {{"trigger", documents(site_host_pattern())}, {"action", {{"type", "ignore-previous-rules"}}}},
  };
  return rules.dump();
}

void open_with_system(const std::string& url) { (void)platform::open_url_with_system(url); }

RefusedUrlHandOver::RefusedUrlHandOver(UrlOpener open, std::function<Clock::time_point()> now)
    : open_(std::move(open)), now_(std::move(now)) {}

bool RefusedUrlHandOver::hand_over(const std::string& url, bool user_gesture) {
  if (!user_gesture) {
    const Clock::time_point now = now_();
    if (last_unprompted_ && now - *last_unprompted_ < kUnpromptedInterval) return false;
    last_unprompted_ = now;
  }
  open_(url);
  return true;
}

std::optional<std::filesystem::path> last_start_path(const platform::App& app) {
  return app.state<LastStart>().path;
}

PendingDeep& pending_deep_state(const platform::App& app) { return app.state<PendingDeep>(); }

bool on_navigation(const platform::App& app, const url::Url& target, bool user_gesture,
                   RefusedUrlHandOver& refused) {
  if (!navigation_allowed(target)) {
    if (hands_refused_to_system(target)) refused.hand_over(target.href(), user_gesture);
    return false;
  }
  if (!context::is_local_origin(target) && !page_reached.exchange(true)) {
    // A link that came after the boot page asked for its start address would
    // otherwise wait for a start_url call that never comes.
    route_waiting_deep_link(app);
  }

  const SiteWord side = target.host ? site_word_for(*target.host) : SiteWord::None;
  if (side == SiteWord::None) return true;
  const std::string_view word = side == SiteWord::App ? "app" : "site";
  const auto path = last_start_path(app);
  if (!path) return true;
  // Rewritten only when it differs, so that ordinary browsing does not touch the disk.
  if (const auto current = read_whole_file(*path); current && *current == word) return true;
  write_word(*path, word);
  return true;
}

std::string start_url(const platform::App& app) {
  {
    PendingDeep& pending = pending_deep_state(app);
    std::lock_guard lock(pending.lock);
    if (auto link = std::exchange(pending.url, std::nullopt)) return std::move(*link);
  }
  const auto path = last_start_path(app);
  if (!path) return std::string(config::kSiteBaseUrl);
  // No trimming: "app" followed by a newline is not "app".
  const auto text = read_whole_file(*path);
  if (text && *text == "app") return std::string(config::kAppBaseUrl);
  return std::string(config::kSiteBaseUrl);
}

}  // namespace qov::shell
