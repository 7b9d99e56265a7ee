/*
 * Splits a whole URL pattern string into the raw texts of its components, protocol through hash,
 * without compiling them. Lenient tokens feed a Splitter state machine that moves component_start_
 * and index_ through the list. When a delimiter is recognised, change_state copies the input
 * between component_start_ and the current token into the matching field of PatternParts. Tokens
 * inside "{...}" groups are skipped, so delimiters there do not split. The protocol is compiled
 * early only to learn whether it is special, which decides whether an authority follows and what
 * the default pathname is.
 */
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detail/pattern_canon.h"
#include "detail/pattern_component.h"
#include "detail/pattern_split.h"
#include "detail/pattern_tokens.h"

namespace qov::url::detail {
namespace {

// The states are listed in the order components appear in a URL, and between() depends on that
// order.
enum class State {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone,
};

class Splitter {
 public:
  Splitter(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  // Each pass reads tokens_[index_]. increment_ is reset to 1 each time, and change_state or
  // rewind set it to 0, so the token that starts the next component is not skipped.
  std::expected<PatternParts, std::string> run() {
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].type == TokenType::kEnd) {
        if (state_ == State::kInit) {
          // No protocol: the text would be relative to a base URL.
          rewind();
          // Rewound to the start, the first token decides the component: "#a" becomes a hash, "?a"
          // a search, and anything else, such as "/a", a pathname taken from the start.
          if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else {
            change_state(State::kPathname, 0);
          }
          index_ += increment_;
          continue;
        }
        if (state_ == State::kAuthority) {
          rewind_and_set_state(State::kHostname);  // no "@": no username or password
          index_ += increment_;
          continue;
        }
        // At the end in any other state, change_state stores the text of the component still open.
        change_state(State::kDone, 0);
        break;
      }
      if (tokens_[index_].type == TokenType::kOpen) {
        // While group_depth_ is above zero, tokens are skipped until a kClose. That closing token
        // still goes through step() after the depth drops.
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::kClose) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      if (auto stepped = step(); !stepped) return std::unexpected(stepped.error());
      index_ += increment_;
    }
    // A hostname without a port stands for the scheme's default port, not for any port.
    if (parts_.hostname && !parts_.port) parts_.port = "";
    return parts_;
  }

 private:
  std::expected<void, std::string> step() {
    switch (state_) {
      case State::kInit:
        // The first plain ":" shows a protocol is present. Rewinding re-reads from the start in
        // kProtocol, so the protocol text begins at the first token.
        if (is_protocol_suffix()) rewind_and_set_state(State::kProtocol);
        break;
      case State::kProtocol:
        if (is_protocol_suffix()) {
          // The protocol is compiled here only for special_, but a compile error still aborts the
          // split.
          auto protocol = compile_component("protocol", component_text(), canonicalize_protocol,
                                            false);
          if (!protocol) return std::unexpected(protocol.error());
          special_ = matches_special_scheme(*protocol);
          if (next_is_authority_slashes()) {
            change_state(State::kAuthority, 3);
          } else {
            // Without "//", a special scheme still reads an authority next ("http:h"), while any
            // other scheme goes straight to the pathname ("mailto:x").
            change_state(special_ ? State::kAuthority : State::kPathname, 1);
          }
        }
        break;
      case State::kAuthority:
        // The authority state only looks ahead. An "@" rewinds to re-read the same text as the
        // username, and a "/", "?" or "#" met first rewinds to read it as the hostname.
        if (is_identity_terminator()) {
          rewind_and_set_state(State::kUsername);
        } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set_state(State::kHostname);
        }
        break;
      case State::kUsername:
        if (is_password_prefix()) {
          change_state(State::kPassword, 1);
        } else if (is_identity_terminator()) {
          change_state(State::kHostname, 1);
        }
        break;
      case State::kPassword:
        if (is_identity_terminator()) change_state(State::kHostname, 1);
        break;
      case State::kHostname:
        // Brackets are counted so that the colons in "[::1]:8080" do not start the port. Only the
        // colon outside the brackets does.
        if (is_plain_char(index_, "[")) {
          ++ipv6_bracket_depth_;
        } else if (is_plain_char(index_, "]")) {
          --ipv6_bracket_depth_;
        } else if (is_plain_char(index_, ":") && ipv6_bracket_depth_ == 0) {
          change_state(State::kPort, 1);
        } else if (is_pathname_start()) {
          // Skipping 0 keeps the "/" as the first character of the pathname.
          change_state(State::kPathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_hash_prefix()) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kPort:
        if (is_pathname_start()) {
          change_state(State::kPathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_hash_prefix()) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kPathname:
        if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_hash_prefix()) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kSearch:
        if (is_hash_prefix()) change_state(State::kHash, 1);
        break;
      case State::kHash:
      case State::kDone:
        break;
    }
    return {};
  }

  // kInit, kAuthority and kDone have no field, so leaving them stores nothing.
  std::optional<std::string>* slot(State state) {
    switch (state) {
      case State::kProtocol: return &parts_.protocol;
      case State::kUsername: return &parts_.username;
      case State::kPassword: return &parts_.password;
      case State::kHostname: return &parts_.hostname;
      case State::kPort: return &parts_.port;
      case State::kPathname: return &parts_.pathname;
      case State::kSearch: return &parts_.search;
      case State::kHash: return &parts_.hash;
      default: return nullptr;
    }
  }

  static bool between(State state, State first, State last) {
    return state >= first && state <= last;
  }

  void change_state(State next, std::size_t skip) {
    if (auto* target = slot(state_)) *target = component_text();
    if (state_ != State::kInit && next != State::kDone) {
      if (between(state_, State::kProtocol, State::kPassword) &&
          between(next, State::kPort, State::kHash) && !parts_.hostname) {
        parts_.hostname = "";
      }
      if (between(state_, State::kProtocol, State::kPort) &&
          (next == State::kSearch || next == State::kHash) && !parts_.pathname) {
        parts_.pathname = special_ ? "/" : "";
      }
      if (between(state_, State::kProtocol, State::kPathname) && next == State::kHash &&
          !parts_.search) {
        parts_.search = "";
      }
    }
    state_ = next;
    // The skip passes delimiter tokens before component_start_ is set, so the delimiter is not
    // part of the next component's text.
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  // Returns to the start of the current component. increment_ is set to 0 so that token is read
  // again in the new state.
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  const Token& safe_token(std::size_t index) const {
    // An index past the end falls back to the last token, which is always kEnd, so look-ahead such
    // as index_ + 2 stays in range.
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }

  // A character that is not pattern syntax: plain, escaped, or invalid pattern syntax.
  bool is_plain_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    return token.value == value &&
           (token.type == TokenType::kChar || token.type == TokenType::kEscapedChar ||
            token.type == TokenType::kInvalidChar);
  }

  bool is_protocol_suffix() const { return is_plain_char(index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_plain_char(index_ + 1, "/") && is_plain_char(index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_plain_char(index_, "@"); }
  bool is_password_prefix() const { return is_plain_char(index_, ":"); }
  bool is_pathname_start() const { return is_plain_char(index_, "/"); }
  bool is_hash_prefix() const { return is_plain_char(index_, "#"); }
  bool is_search_prefix() const {
    if (is_plain_char(index_, "?")) return true;
    if (tokens_[index_].value != "?") return false;
    // A "?" modifier token starts the search unless it modifies the token before it.
    if (index_ == 0) return true;
    // In "a?b" the previous token is a kChar, so the "?" starts the search. In ":id?" it follows a
    // kName and is a modifier.
    const TokenType previous = safe_token(index_ - 1).type;
    return previous != TokenType::kName && previous != TokenType::kRegexp &&
           previous != TokenType::kClose && previous != TokenType::kAsterisk;
  }

  std::string component_text() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[index_].index;
    return std::string(input_.substr(start, end - start));
  }

  // A view into the caller's string, which must outlive the Splitter, as it does in split_pattern.
  std::string_view input_;
  std::vector<Token> tokens_;
  PatternParts parts_;
  State state_ = State::kInit;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  // Depth of "{...}" nesting. While it is positive, delimiters are ignored.
  int group_depth_ = 0;
  int ipv6_bracket_depth_ = 0;
  // Set once the protocol is compiled. It chooses the authority after "scheme:" and "/" as the
  // default pathname.
  bool special_ = false;
};

}  // namespace

std::expected<PatternParts, std::string> split_pattern(std::string_view input) {
  // The lenient policy turns malformed syntax into invalid-char tokens, which is_plain_char still
  // accepts as delimiters, so splitting does not fail on them.
  auto tokens = tokenize(input, TokenizePolicy::kLenient);
  if (!tokens) return std::unexpected(tokens.error());
  return Splitter(input, std::move(*tokens)).run();
}

}  // namespace qov::url::detail
