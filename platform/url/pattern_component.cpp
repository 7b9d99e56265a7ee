/*
 * Compiles one component's pattern text into literal pieces separated by wildcards, and accepts
 * only fixed text and a bare "*". Strict tokens are walked once. Runs of fixed text build up in
 * pending and go through the supplied encoder whenever a wildcard or the end is reached, so the
 * encoder never sees a "*". The pieces are then escaped and joined with "*" into a normalised
 * pattern string. matches_special_scheme asks a compiled protocol component whether it matches any
 * special scheme.
 */
#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "detail/pattern_component.h"
#include "detail/pattern_tokens.h"
#include "glob.h"

namespace qov::url::detail {
namespace {

// The standard's "escape a pattern string", for the normalised pattern text.
std::string escape_pattern_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Each character that the pattern syntax gives a meaning to gets a backslash, so "a+b" becomes
    // "a\+b". Every other character is copied.
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::expected<UrlPattern::Component, std::string> compile_component(std::string_view name,
                                                                    std::string_view input,
                                                                    const Encoder& encode,
                                                                    bool pathname_prefix) {
  const auto unsupported = [&] {
    return std::unexpected("unsupported URL pattern syntax in " + std::string(name) + " \"" +
                           std::string(input) + "\"");
  };
  // The strict policy makes malformed syntax fail here instead of becoming invalid-char tokens.
  auto tokens = tokenize(input, TokenizePolicy::kStrict);
  if (!tokens) {
    return std::unexpected(tokens.error() + " in " + std::string(name) + " \"" +
                           std::string(input) + "\"");
  }

  UrlPattern::Component component;
  // Starting with one empty piece means "*" yields the pieces "" and "", which join back to the
  // pattern "*".
  component.pieces.emplace_back();
  std::string pending;  // fixed text not yet canonicalised
  const auto flush = [&](std::string_view text) -> std::expected<void, std::string> {
    // Empty text is skipped, so the encoder is never called with an empty string. An encoder error
    // stops compilation.
    if (text.empty()) return {};
    auto encoded = encode(text);
    if (!encoded) return std::unexpected(encoded.error());
    component.pieces.back() += *encoded;
    return {};
  };

  const std::vector<Token>& list = *tokens;
  // The loop relies on the list always ending with kEnd, which keeps list[i + 1] in range for
  // every token before it.
  for (std::size_t i = 0; list[i].type != TokenType::kEnd; ++i) {
    const Token& token = list[i];
    const TokenType next = list[i + 1].type;
    if (token.type == TokenType::kChar && pathname_prefix && token.value == "/" &&
        next == TokenType::kAsterisk) {
      if (auto done = flush(pending); !done) return std::unexpected(done.error());
      pending.clear();
      if (auto done = flush("/"); !done) return std::unexpected(done.error());
    } else if (token.type == TokenType::kChar || token.type == TokenType::kEscapedChar) {
      pending += token.value;
    } else if (token.type == TokenType::kAsterisk) {
      // "**", "*?" and "*+" put a modifier on the wildcard.
      if (next == TokenType::kAsterisk || next == TokenType::kOtherModifier) return unsupported();
      if (auto done = flush(pending); !done) return std::unexpected(done.error());
      pending.clear();
      // Each wildcard closes the current piece and starts a new empty one.
      component.pieces.emplace_back();
    } else {
      return unsupported();  // named groups, regular expressions, "{...}" groups, modifiers
    }
  }
  // Fixed text after the last wildcard goes into the final piece.
  if (auto done = flush(pending); !done) return std::unexpected(done.error());

  for (std::size_t i = 0; i < component.pieces.size(); ++i) {
    // Pieces are escaped and joined by an unescaped "*", so the pieces "a+" and "" give "a\+*".
    if (i != 0) component.pattern.push_back('*');
    component.pattern += escape_pattern_text(component.pieces[i]);
  }
  return component;
}

// Checks the six special scheme names in turn and returns on the first match, so a wildcard
// protocol "*" counts as special.
bool matches_special_scheme(const UrlPattern::Component& protocol) {
  static constexpr std::array<std::string_view, 6> kSpecial = {"ftp", "file", "http",
                                                                "https", "ws", "wss"};
  for (const auto scheme : kSpecial) {
    if (protocol.matches(scheme)) return true;
  }
  return false;
}

}  // namespace qov::url::detail
