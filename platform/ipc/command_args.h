#pragma once
// Reading a page command's named arguments from the call's payload. Failures come
// back as the full rejection text the page sees:
//   invalid args `<key>` for command `<command>`: <reason>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/call.h"

namespace qov::platform {

// The key's value as a string.
std::expected<std::string, std::string> read_string_arg(const Payload& payload,
                                                        std::string_view command,
                                                        std::string_view key);

// The key's value as a string; absent or null gives nullopt.
std::expected<std::optional<std::string>, std::string> read_optional_string_arg(const Payload& payload,
                                                                               std::string_view command,
                                                                               std::string_view key);

// The key's value as an unsigned 32-bit number.
std::expected<std::uint32_t, std::string> read_u32_arg(const Payload& payload, std::string_view command,
                                                       std::string_view key);

// The key's value as a boolean.
std::expected<bool, std::string> read_bool_arg(const Payload& payload,
                                               std::string_view command, std::string_view key);

// The key's value, whatever JSON it is (null included); moved out of the payload.
std::expected<nlohmann::json, std::string> take_json_arg(Payload& payload,
                                                        std::string_view command,
                                                        std::string_view key);

// The full rejection text for an argument that cannot be read, for commands that
// check their arguments' inner shape themselves.
// A required list of strings.
std::expected<std::vector<std::string>, std::string> read_string_list_arg(const Payload& payload,
                                                                          std::string_view command,
                                                                          std::string_view key);
// A required number.
std::expected<double, std::string> read_number_arg(const Payload& payload, std::string_view command,
                                                   std::string_view key);
// A required whole number from 0 to `max`.
std::expected<std::uint64_t, std::string> read_unsigned_arg(const Payload& payload, std::string_view command,
                                                            std::string_view key, std::uint64_t max);

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// How a type-mismatch reason names the value that was found, in the JSON reader's
// words: "integer `5`", "floating point `1.5`", "boolean `true`", "string \"x\"",
// "null", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace qov::platform
