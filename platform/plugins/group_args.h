#pragma once
// Arguments of the built-in command groups beyond plain strings and booleans,
// failing with the platform's argument-error texts:
//   invalid args `<key>` for command `<command>`: <reason>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"

namespace qov::platform {

// A required list of strings.
std::expected<std::vector<std::string>, std::string> read_string_list_arg(const Payload& payload,
                                                                          std::string_view command,
                                                                          std::string_view key);
// A string that may be absent or null.
std::expected<std::optional<std::string>, std::string> read_optional_string_arg(const Payload& payload,
                                                                                std::string_view command,
                                                                                std::string_view key);
// A required number.
std::expected<double, std::string> read_number_arg(const Payload& payload, std::string_view command,
                                                   std::string_view key);
// A required whole number from 0 to `max`.
std::expected<std::uint64_t, std::string> read_unsigned_arg(const Payload& payload, std::string_view command,
                                                            std::string_view key, std::uint64_t max);

}  // namespace qov::platform
