#pragma once
// The URL Pattern Standard's constructor-string parser: splits a pattern text such as
// "https://app.example/*" into its component pattern texts, without a base URL.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qov::url::detail {

struct PatternParts {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search,
      hash;
};

std::expected<PatternParts, std::string> split_pattern(std::string_view input);

}  // namespace qov::url::detail
