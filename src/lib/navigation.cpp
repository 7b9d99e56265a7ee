#include "lib/navigation.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "config.h"
#include "lib/records.h"
#include "plugins/opener.h"
#include "shell_schemes.h"

namespace qov::shell {
namespace {

// The whole file as text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  return text;
}

void write_word(const std::filesystem::path& path, std::string_view word) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, word.data(), word.size());
  ::close(fd);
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
  if (scheme == "http") return target.host && *target.host == context::kAssetHttpHost;
  if (scheme == "https") {
    if (!target.host) return false;
    const std::string& host = *target.host;
    const std::string_view domain = config::kSiteDomain;
    return host == domain ||
           (host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
  }
  return false;
}

std::optional<std::filesystem::path> last_start_path(const platform::App& app) {
  return app.state<LastStart>().path;
}

bool on_navigation(const platform::App& app, const url::Url& target) {
  if (!navigation_allowed(target)) {
    (void)platform::open_url_with_system(target.href());
    return false;
  }
  const bool local = target.scheme == context::kAssetScheme ||
                     (target.host && *target.host == context::kAssetHttpHost);
  if (!local) page_reached.exchange(true);

  const SiteWord side = target.host ? site_word_for(*target.host) : SiteWord::None;
  if (side == SiteWord::None) return true;
  const std::string_view word = side == SiteWord::App ? "app" : "site";
  const auto path = last_start_path(app);
  if (!path) return true;
  if (auto current = read_text(*path); current && *current == word) return true;
  write_word(*path, word);
  return true;
}

std::string start_url(const platform::App& app) {
  {
    auto& pending = app.state<PendingDeep>();
    std::lock_guard lock(pending.lock);
    if (auto link = std::exchange(pending.url, std::nullopt)) return *link;
  }
  const auto path = last_start_path(app);
  if (!path) return std::string(config::kSiteBaseUrl);
  const auto text = read_text(*path);
  if (text && *text == "app") return std::string(config::kAppBaseUrl);
  return std::string(config::kSiteBaseUrl);
}

}  // namespace qov::shell
