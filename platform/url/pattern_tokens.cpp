/*
 * Breaks pattern text into tokens: characters, escaped characters, "*", modifiers, braces, ":name"
 * groups and "(...)" regular expressions. Each token records its start offset in the input and its
 * text, and a kEnd token always closes the list. Tokenizer walks the input one code point at a
 * time, with cp_ holding the current code point and next_ the offset after it. add() pushes a
 * token and moves index_ on. Under the strict policy malformed syntax fails the whole run, while
 * under the lenient one it becomes an invalid-char token and scanning goes on.
 */
#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "detail/pattern_tokens.h"
#include "detail/percent.h"

namespace qov::url::detail {
namespace {

// The length comes from the UTF-8 lead byte alone, clipped to the bytes left, and continuation
// bytes are not checked: a lead of 0xE2 with one byte left gives 1.
std::size_t code_point_length(std::string_view input, std::size_t at) {
  const auto lead = static_cast<unsigned char>(input[at]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return std::min(length, input.size() - at);
}

// Names follow JavaScript identifiers. Outside ASCII every code point is taken as a name code
// point; that only ever turns text into a named group, which the shell refuses anyway.
bool is_valid_name_code_point(std::string_view cp, bool first) {
  if (cp.size() > 1) return true;
  const char c = cp[0];
  if (is_ascii_alpha(c) || c == '$' || c == '_') return true;
  // Digits are allowed after the first code point, so "$id1" is a name while "1a" yields none.
  return !first && is_ascii_digit(c);
}

class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  std::expected<std::vector<Token>, std::string> run() {
    while (index_ < input_.size()) {
      seek(index_);
      if (cp_ == "*") {
        add_default(TokenType::kAsterisk);
      } else if (cp_ == "+" || cp_ == "?") {
        add_default(TokenType::kOtherModifier);
      } else if (cp_ == "\\") {
        // A trailing backslash has nothing to escape. Strict mode fails, and lenient mode records
        // the backslash as an invalid char.
        if (is_last(index_)) {
          if (!error(next_, index_)) return std::unexpected(error_text());
          continue;
        }
        const std::size_t escaped = next_;
        get_next();
        // The token's offset is the backslash but its value is only the escaped code point, so
        // "\*" gives kEscapedChar "*".
        add(TokenType::kEscapedChar, next_, escaped, next_ - escaped);
      } else if (cp_ == "{") {
        add_default(TokenType::kOpen);
      } else if (cp_ == "}") {
        add_default(TokenType::kClose);
      } else if (cp_ == ":") {
        if (!name()) return std::unexpected(error_text());
      } else if (cp_ == "(") {
        if (!regexp()) return std::unexpected(error_text());
      } else {
        add_default(TokenType::kChar);
      }
    }
    // The end token sits at the input length with an empty value, and Splitter relies on it being
    // last.
    add(TokenType::kEnd, index_, index_, 0);
    return std::move(tokens_);
  }

 private:
  static std::string error_text() { return "invalid URL pattern syntax"; }

  void get_next() {
    const std::size_t length = code_point_length(input_, next_);
    cp_ = input_.substr(next_, length);
    next_ += length;
  }
  void seek(std::size_t at) {
    next_ = at;
    get_next();
  }
  bool is_last(std::size_t at) const {
    // True when the code point at `at` is the last one in the input.
    return at + code_point_length(input_, at) >= input_.size();
  }

  void add(TokenType type, std::size_t next_position, std::size_t value_position,
           std::size_t value_length) {
    tokens_.push_back(Token{type, index_, std::string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default(TokenType type) { add(type, next_, index_, next_ - index_); }

  // False in strict mode: the caller fails. Lenient mode records an invalid-char token.
  bool error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::kStrict) return false;
    add(TokenType::kInvalidChar, next_position, value_position, next_position - value_position);
    return true;
  }

  // Reads valid code points after ":". The name's value leaves out the colon, and an empty name,
  // such as ":" before "1" or at the end, is an error whose lenient token is the ":" alone.
  bool name() {
    std::size_t position = next_;
    const std::size_t start = position;
    while (position < input_.size()) {
      seek(position);
      if (!is_valid_name_code_point(cp_, position == start)) break;
      position = next_;
    }
    if (position <= start) return error(start, index_);
    add(TokenType::kName, position, start, position - start);
    return true;
  }

  // Scans to the matching ")", tracking nesting. Only ASCII is allowed, the text may not start
  // with "?", and every inner "(" must be followed by "?", so "(a(?:b))" gives the value "a(?:b)"
  // while "(a(b))" fails. A lenient error records just the "(".
  bool regexp() {
    int depth = 1;
    std::size_t position = next_;
    const std::size_t start = position;
    while (position < input_.size()) {
      seek(position);
      if (cp_.size() > 1 || static_cast<unsigned char>(cp_[0]) > 0x7F) return error(start, index_);
      if (position == start && cp_ == "?") return error(start, index_);
      if (cp_ == "\\") {
        if (is_last(position)) return error(start, index_);
        get_next();
        if (cp_.size() > 1 || static_cast<unsigned char>(cp_[0]) > 0x7F) {
          return error(start, index_);
        }
        position = next_;
        continue;
      }
      if (cp_ == ")") {
        if (--depth == 0) {
          position = next_;
          break;
        }
      } else if (cp_ == "(") {
        ++depth;
        if (is_last(position)) return error(start, index_);
        const std::size_t temporary = next_;
        get_next();
        if (cp_ != "?") return error(start, index_);
        // next_ is restored so the "?" is scanned normally on the next pass.
        next_ = temporary;
      }
      position = next_;
    }
    if (depth != 0) return error(start, index_);
    // Subtracting one drops the closing ")". "()" gives a length of 0 and is an error.
    const std::size_t length = position - start - 1;
    if (length == 0) return error(start, index_);
    add(TokenType::kRegexp, position, start, length);
    return true;
  }

  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_ = 0;
  std::string_view cp_;
};

}  // namespace

std::expected<std::vector<Token>, std::string> tokenize(std::string_view input,
                                                        TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace qov::url::detail
