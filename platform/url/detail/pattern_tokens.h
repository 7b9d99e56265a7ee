#pragma once
// The URL Pattern Standard's tokenizer.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qov::url::detail {

enum class TokenType {
  kOpen,           // "{"
  kClose,          // "}"
  kRegexp,         // "(...)"
  kName,           // ":name"
  kChar,
  kEscapedChar,    // "\x"
  kOtherModifier,  // "?" or "+"
  kAsterisk,
  kEnd,
  kInvalidChar,
};

struct Token {
  TokenType type = TokenType::kInvalidChar;
  std::size_t index = 0;  // byte offset of the token in the input
  std::string value;
};

// Strict tokenizing fails on syntax errors; lenient tokenizing turns them into invalid-char
// tokens (the constructor-string split uses it). The list always ends with a kEnd token.
enum class TokenizePolicy { kStrict, kLenient };

std::expected<std::vector<Token>, std::string> tokenize(std::string_view input,
                                                        TokenizePolicy policy);

}  // namespace qov::url::detail
