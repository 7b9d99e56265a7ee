#include "update/updater.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "desktop/os_error.h"
#include "net/http_client.h"
#include "update/debian_version.h"
#include "update/dpkg_tools.h"
#include "update/manifest.h"
#include "update/release.h"
#include "url.h"

namespace qov::platform::update {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{30'000};

bool is_https(std::string_view text) {
  const auto u = url::parse(text);
  return u && u->scheme == "https" && u->host && !u->host->empty();
}

http::Request request_for(const std::string& url, const UpdaterSettings& settings) {
  http::Request r;
  r.url = url;
  r.https_only = true;
  r.ca_file = settings.ca_file;
  r.connect_timeout = kConnectTimeout;
  return r;
}

std::string status_error(long status) { return "the server answered with HTTP status " + std::to_string(status); }

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string url_origin_for_errors(std::string_view text) {
  const auto u = url::parse(text);
  if (!u || !u->host) return "(invalid URL)";
  return u->scheme + "://" + *u->host + (u->port ? ":" + std::to_string(*u->port) : "");
}

std::expected<Updater, std::string> Updater::create(UpdaterSettings settings) {
  if (settings.endpoints.empty()) return std::unexpected("the updater has no endpoint");
  for (const auto& endpoint : settings.endpoints) {
    if (!is_https(endpoint)) return std::unexpected("update endpoints must be https URLs");
  }
  if (!settings.gate) settings.gate = std::make_shared<DownloadGate>();
  return Updater(std::move(settings));
}

std::expected<std::string, std::string> Updater::fetch_manifest(const std::string& endpoint) const {
  http::Request r = request_for(endpoint, settings_);
  r.headers = {{"Accept", "application/json"}};
  r.timeout = settings_.manifest_timeout;
  r.max_body = settings_.max_manifest_size;
  auto reply = http::fetch(r);
  const std::string where = " (" + url_origin_for_errors(endpoint) + ")";
  if (!reply) return std::unexpected("cannot fetch the update manifest" + where + ": " + reply.error().text);
  if (!success(reply->status)) return std::unexpected("cannot fetch the update manifest" + where + ": " + status_error(reply->status));
  return std::string(reply->body.begin(), reply->body.end());
}

std::expected<std::optional<Offer>, std::string> Updater::check() const {
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto text = fetch_manifest(endpoint);
    if (!text) {
      last_error = text.error();
      continue;
    }
    const auto targets = target_keys(kind_word(settings_.target.kind));
    auto entry = parse_manifest(*text, targets);
    if (!entry) return std::unexpected(entry.error());
    if (!semver::is_newer(entry->version, settings_.current)) return std::optional<Offer>();
    // dpkg has the last word on a Debian install: an update it would not take is
    // never offered, so nobody is asked for a password in vain.
    if (settings_.target.kind == InstallKind::Deb) {
      if (auto ok = check_above_installed(settings_.target.dpkg_tools, kPackageName, debian_version(entry->version));
          !ok) {
        return std::unexpected("the update to " + entry->version.to_string() + " cannot be installed: " + ok.error());
      }
    }
    return Offer{entry->version.to_string(), settings_.current.to_string(), std::move(entry->url),
                 std::move(entry->signature)};
  }
  return std::unexpected(last_error);
}

std::expected<void, std::string> Updater::download_and_install(const Offer& offer) const {
  // Nothing is downloaded for a signature that cannot be for this release: the key
  // id and the signed trusted comment are known before the package is.
  auto signature = minisign::parse_signature(offer.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto ok = check_release_signature(settings_.key, *signature, offer.version); !ok) return ok;
  if (!is_https(offer.url)) return std::unexpected("the package URL is not an https URL");
  auto hold = settings_.gate->enter();
  if (!hold) return std::unexpected("the update was cancelled");

  const Download download = [&](int fd) -> std::expected<void, std::string> {
    http::Request r = request_for(offer.url, settings_);
    r.timeout = settings_.download_timeout;
    r.low_speed_bytes = settings_.low_speed_bytes;
    r.low_speed_time = settings_.low_speed_time;
    r.max_body = settings_.max_package_size;
    r.cancel = &settings_.gate->closed_flag();
    long status = 0;
    std::string write_error;
    auto sink = [&](std::span<const std::uint8_t> piece) {
      if (!success(status)) return false;  // an error page is not a package
      while (!piece.empty()) {
        const ssize_t n = write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          write_error = os_error_text("cannot write the package", errno);
          return false;
        }
        piece = piece.subspan(static_cast<std::size_t>(n));
      }
      return true;
    };
    auto head = [&](const http::Response& response) { status = response.status; };
    auto reply = http::perform(r, sink, head);
    if (!write_error.empty()) return std::unexpected(write_error);
    if (status != 0 && !success(status)) return std::unexpected("cannot download the package: " + status_error(status));
    if (!reply && settings_.gate->closed()) return std::unexpected("the update was cancelled");
    if (!reply && reply.error().kind == http::ErrorKind::TooLarge) {
      return std::unexpected("cannot download the package: it is larger than " +
                             std::to_string(settings_.max_package_size) + " bytes");
    }
    if (!reply) {
      return std::unexpected("cannot download the package (" + url_origin_for_errors(offer.url) +
                             "): " + reply.error().text);
    }
    return {};
  };
  const ExpectedRelease release{offer.version, offer.signature, *signature};
  return download_verify_install(settings_.target, download, settings_.key, release, *settings_.gate, *hold);
}

}  // namespace qov::platform::update
