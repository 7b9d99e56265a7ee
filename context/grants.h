#pragma once
// Command grants: which window and which pages may call which commands. The three
// grants of the program are compiled in already resolved (compiled_in_table); their
// permission lists (compiled_in_grants) stay in the program so that the tests can
// prove that the table is what the manifests make of them. One grant,
// "autostart-desktop", is added at run time from its JSON text.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace qov::context {

// A grant as its JSON text describes it.
struct Grant {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of webview labels
  std::vector<std::string> remote_urls;
  bool local = true;  // whether the shell's own pages are granted
  std::vector<std::string> permissions;
  std::optional<std::vector<std::string>> platforms;
};

struct GrantError {
  enum Kind { InvalidCapability, InvalidUrlPattern, UnknownPermission, PermissionSetCycle };
  Kind kind;
  std::string text;
};

// Parses a grant's JSON text. Errors: InvalidCapability, "invalid capability: " and
// the parser's or the reader's complaint.
std::expected<Grant, GrantError> parse_grant(std::string_view json_text);

namespace detail {

// Joins constant texts at compile time, so that texts built from the configured
// hosts are constants too.
template <const std::string_view&... Parts>
struct Concat {
  static constexpr std::size_t size = (Parts.size() + ... + 0);
  static constexpr std::array<char, size> chars = [] {
    std::array<char, size> out{};
    std::size_t at = 0;
    for (const std::string_view part : {Parts...}) {
      for (const char c : part) out[at++] = c;
    }
    return out;
  }();
  static constexpr std::string_view value{chars.data(), chars.size()};
};

inline constexpr std::string_view kHttps = "https://";
inline constexpr std::string_view kAnyPath = "/*";

inline constexpr std::string_view kAutostartHead =
    "{\n"
    "  \"identifier\": \"autostart-desktop\",\n"
    "  \"description\": \"Máy tính: trang Kiểm tra máy bật / tắt tự mở app khi đăng nhập "
    "(plugin autostart chỉ có ở máy tính — thêm lúc chạy trong lib)\",\n"
    "  \"windows\": [\n"
    "    \"main\"\n"
    "  ],\n"
    "  \"remote\": {\n"
    "    \"urls\": [\n"
    "      \"";
inline constexpr std::string_view kAutostartTail =
    "\"\n"
    "    ]\n"
    "  },\n"
    "  \"permissions\": [\n"
    "    \"autostart:allow-enable\",\n"
    "    \"autostart:allow-disable\",\n"
    "    \"autostart:allow-is-enabled\"\n"
    "  ]\n"
    "}";

}  // namespace detail

// Remote URL patterns of the grants: every path on the host, over https only.
inline constexpr std::string_view kSitePattern =
    detail::Concat<detail::kHttps, config::kSiteDomain, detail::kAnyPath>::value;
inline constexpr std::string_view kWwwPattern =
    detail::Concat<detail::kHttps, config::kWwwHost, detail::kAnyPath>::value;
inline constexpr std::string_view kAppPattern =
    detail::Concat<detail::kHttps, config::kAppHost, detail::kAnyPath>::value;

// The run-time grant that lets the shell's own pages and the web application switch
// the start at log-in on and off.
inline constexpr std::string_view kAutostartDesktopGrant =
    detail::Concat<detail::kAutostartHead, kAppPattern, detail::kAutostartTail>::value;

// The three compiled-in grants, in table order: main-local, main-web,
// main-device-login.
std::vector<Grant> compiled_in_grants();

// The compiled-in allowed-command table by the entry list of each name. Every entry
// is for window "main", with no webview pattern and no scope id.
enum class Reach {
  LocalAndWeb,       // local; then local, site, www, application
  Web,               // local, site, www, application
  DeviceLogin,       // local, application
  LocalAndWebTwice,  // local; then local, site, www, application twice
};

struct TableRow {
  std::string_view name;
  Reach reach;
};

inline constexpr std::string_view kMainWindow = "main";

// The 122 rows, grouped by reach; names within a group in byte order.
std::span<const TableRow> compiled_in_table();

}  // namespace qov::context
