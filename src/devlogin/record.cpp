#include "devlogin/record.h"

#include "config.h"

namespace qov::devlogin {
namespace {

using nlohmann::json;

bool has_prefix(std::string_view token) { return token.starts_with(config::kDeviceLoginTokenPrefix); }

json member_or_null(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

constexpr const char* kIdentityKeys[] = {"email", "id", "name"};

}  // namespace

bool token_accepted(std::string_view token) {
  return token.size() >= kMinTokenBytes && token.size() <= kMaxTokenBytes && has_prefix(token);
}

std::expected<std::string, std::string> record_text(std::string_view token, const json& meta) {
  json record = identity_of(meta);
  record["token"] = std::string(token);
  try {
    // The default object orders keys by their bytes, nested objects included.
    std::string text = record.dump();
    if (text.size() > kMaxRecordBytes) return std::unexpected(std::string(kRecordTooLarge));
    return text;
  } catch (const json::type_error& e) {
    // "[json.exception.type_error.316] invalid UTF-8 byte ...": keep the reason.
    std::string_view what = e.what();
    if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    return std::unexpected(std::string(what));
  }
}

std::optional<json> parse_record(std::string_view text) {
  // A byte-order mark is not JSON; the reader would otherwise skip it.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto token = value.find("token");
  if (token == value.end() || !token->is_string() || !has_prefix(token->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  return value;
}

json identity_of(const json& record) {
  json identity = json::object();
  for (const char* key : kIdentityKeys) identity[key] = member_or_null(record, key);
  return identity;
}

}  // namespace qov::devlogin
