#pragma once
// The device-login record: a token that carries the web application's fixed
// prefix, and the user's identity ("email", "id", "name") copied from the page's
// "meta". Stored as compact JSON with its keys in ascending byte order.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qov::devlogin {

inline constexpr std::size_t kMinTokenBytes = 6;
inline constexpr std::size_t kMaxTokenBytes = 100;
// The largest record text that is stored or read back. An identity is a few
// hundred bytes; the cap keeps a page from parking megabytes in the file that
// every later command would read.
inline constexpr std::size_t kMaxRecordBytes = 64 * 1024;
// What dl_save rejects a longer record with.
inline constexpr std::string_view kRecordTooLarge = "record_too_large";

// A token that may be stored: 6 to 100 bytes, beginning with the prefix
// (compared byte for byte, letter case included).
bool token_accepted(std::string_view token);

// The text "device-login.json" holds for this token and meta. Fails for a text
// that is not valid UTF-8 (which a page's JSON cannot carry), and with
// kRecordTooLarge for one longer than kMaxRecordBytes.
std::expected<std::string, std::string> record_text(std::string_view token, const nlohmann::json& meta);

// The record in a stored text: exactly one JSON object whose "token" is a string
// beginning with the prefix. Members beyond the four stay; nothing else is checked.
std::optional<nlohmann::json> parse_record(std::string_view text);

// What the page may see of a record: "email", "id" and "name", null when absent.
nlohmann::json identity_of(const nlohmann::json& record);

}  // namespace qov::devlogin
