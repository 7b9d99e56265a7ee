#include "ipc/command_args.h"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <system_error>
#include <variant>

namespace qov::platform {
namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string missing_key(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return text;
}

std::string wrong_type(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

// The key's value in a JSON-object payload. A JSON payload that is not an object
// holds no keys at all.
template <typename PayloadT>
auto find_arg(PayloadT& payload, std::string_view command, std::string_view key)
    -> std::expected<decltype(&std::get<nlohmann::json>(payload)), std::string> {
  auto* json = std::get_if<nlohmann::json>(&payload);
  if (json == nullptr) return std::unexpected(invalid_args(key, command, bytes_payload(command, key)));
  if (json->is_object()) {
    const auto it = json->find(key);
    if (it != json->end()) return &*it;
  }
  return std::unexpected(invalid_args(key, command, missing_key(command, key)));
}

// A float as the JSON reader shows it: shortest round-trip digits, never an
// exponent, and always a decimal point for finite values ("2.0", "1e20" in full).
std::string float_text(double v) {
  if (v != v) return "NaN";
  if (v == std::numeric_limits<double>::infinity()) return "inf";
  if (v == -std::numeric_limits<double>::infinity()) return "-inf";
  char buf[400];
  const auto [end, ec] = std::to_chars(std::begin(buf), std::end(buf), v, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(std::begin(buf), end) : std::to_string(v);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

void append_hex_escape(std::string& out, unsigned code) {
  char buf[8];
  const auto [end, ec] = std::to_chars(std::begin(buf), std::end(buf), code, 16);
  out += "\\u{";
  out.append(std::begin(buf), ec == std::errc() ? end : std::begin(buf));
  out += '}';
}

// A string in double quotes with the debug escapes of the JSON reader's messages:
// quote, backslash, tab, CR, LF and NUL by name, other control characters as \u{..}.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_hex_escape(out, c);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      // U+0080..U+009F, the C1 control characters.
      append_hex_escape(out, static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Type::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::null:
    case Type::discarded: break;
  }
  return "null";
}

std::expected<std::string, std::string> read_string_arg(const Payload& payload,
                                                        std::string_view command,
                                                        std::string_view key) {
  auto found = find_arg(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  if (!value.is_string()) return std::unexpected(invalid_args(key, command, wrong_type(value, "a string")));
  return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_optional_string_arg(const Payload& payload,
                                                                               std::string_view command,
                                                                               std::string_view key) {
  if (const auto* json = std::get_if<nlohmann::json>(&payload); json && json->is_object()) {
    const auto it = json->find(key);
    if (it == json->end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(invalid_args(key, command, wrong_type(*it, "a string")));
    return it->get<std::string>();
  }
  auto found = find_arg(payload, command, key);  // the bytes-payload text
  if (!found) return std::unexpected(std::move(found.error()));
  return std::nullopt;
}

std::expected<std::uint32_t, std::string> read_u32_arg(const Payload& payload, std::string_view command,
                                                       std::string_view key) {
  auto found = find_arg(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return std::unexpected(
        invalid_args(key, command, "invalid value: " + describe_json_value(value) + ", expected u32"));
  }
  return std::unexpected(invalid_args(key, command, wrong_type(value, "u32")));
}

std::expected<std::vector<std::string>, std::string> read_string_list_arg(const Payload& payload,
                                                                          std::string_view command,
                                                                          std::string_view key) {
  auto found = find_arg(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  if (!value.is_array()) return std::unexpected(invalid_args(key, command, wrong_type(value, "a sequence")));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(invalid_args(key, command, wrong_type(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<double, std::string> read_number_arg(const Payload& payload, std::string_view command,
                                                   std::string_view key) {
  auto found = find_arg(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  if (!value.is_number()) return std::unexpected(invalid_args(key, command, wrong_type(value, "a number")));
  return value.get<double>();
}

std::expected<std::uint64_t, std::string> read_unsigned_arg(const Payload& payload, std::string_view command,
                                                            std::string_view key, std::uint64_t max) {
  auto found = find_arg(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  const bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (!whole || value.get<std::uint64_t>() > max) {
    return std::unexpected(
        invalid_args(key, command, wrong_type(value, "a whole number from 0 to " + std::to_string(max))));
  }
  return value.get<std::uint64_t>();
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return invalid_args(key, command, reason);
}

std::expected<bool, std::string> read_bool_arg(const Payload& payload,
                                               std::string_view command, std::string_view key) {
  auto found = find_arg(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  if (!value.is_boolean()) return std::unexpected(invalid_args(key, command, wrong_type(value, "a boolean")));
  return value.get<bool>();
}

std::expected<nlohmann::json, std::string> take_json_arg(Payload& payload,
                                                        std::string_view command,
                                                        std::string_view key) {
  auto found = find_arg(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(**found);
}

}  // namespace qov::platform
