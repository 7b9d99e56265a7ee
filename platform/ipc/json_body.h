#pragma once
// A page call's JSON body parsed into its arguments. Copying, comparing and
// encoding a JSON value recurse once per level of nesting, so a body nested too
// deeply is refused before it becomes a value.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace qov::platform {

inline constexpr std::size_t kMaxJsonDepth = 512;

// An empty body is an empty object. Errors: "the page call's body is not valid
// JSON", "the page call's body is nested deeper than 512 levels".
std::expected<nlohmann::json, std::string> parse_json_body(std::span<const std::uint8_t> body);

}  // namespace qov::platform
