#pragma once
// The JSON text of everything the shell sends to its pages: answers, rejection
// texts and events. Strings often carry outside bytes (a command name, a file path,
// an error text); bytes that are not UTF-8 become U+FFFD, so that no input can make
// the encoding fail.

#include <string>

#include <nlohmann/json.hpp>

namespace qov::platform {

inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qov::platform
