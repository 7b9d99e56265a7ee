#include "plugins/group_args.h"

#include "ipc/command_args.h"

namespace qov::platform {
namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string wrong_type(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

// The key's value; nullptr when the key is absent from a JSON payload. A bytes
// payload has no keys at all and fails.
std::expected<const nlohmann::json*, std::string> find_value(const Payload& payload, std::string_view command,
                                                             std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&payload);
  if (json == nullptr) {
    return std::unexpected(invalid_args(key, command,
                                        "command " + std::string(command) + " expected a value for key " +
                                            std::string(key) + " but the IPC call used a bytes payload"));
  }
  if (!json->is_object()) return nullptr;
  const auto it = json->find(key);
  return it == json->end() ? nullptr : &*it;
}

std::expected<const nlohmann::json*, std::string> find_required(const Payload& payload, std::string_view command,
                                                                std::string_view key) {
  auto found = find_value(payload, command, key);
  if (found && *found == nullptr) {
    return std::unexpected(invalid_args(
        key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  return found;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> read_string_list_arg(const Payload& payload,
                                                                          std::string_view command,
                                                                          std::string_view key) {
  auto found = find_required(payload, command, key);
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

std::expected<std::optional<std::string>, std::string> read_optional_string_arg(const Payload& payload,
                                                                                std::string_view command,
                                                                                std::string_view key) {
  auto found = find_value(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>();
  const nlohmann::json& value = **found;
  if (!value.is_string()) return std::unexpected(invalid_args(key, command, wrong_type(value, "a string")));
  return value.get<std::string>();
}

std::expected<double, std::string> read_number_arg(const Payload& payload, std::string_view command,
                                                   std::string_view key) {
  auto found = find_required(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  if (!value.is_number()) return std::unexpected(invalid_args(key, command, wrong_type(value, "a number")));
  return value.get<double>();
}

std::expected<std::uint64_t, std::string> read_unsigned_arg(const Payload& payload, std::string_view command,
                                                            std::string_view key, std::uint64_t max) {
  auto found = find_required(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  const bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (!whole || value.get<std::uint64_t>() > max) {
    return std::unexpected(
        invalid_args(key, command, wrong_type(value, "a whole number from 0 to " + std::to_string(max))));
  }
  return value.get<std::uint64_t>();
}

}  // namespace qov::platform
