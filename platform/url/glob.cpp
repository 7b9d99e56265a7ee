#include "glob.h"

#include <string>
#include <string_view>
#include <vector>

namespace qov::url {
namespace {

// With only "*" as a wildcard, placing each middle piece at its leftmost match is optimal, so
// no backtracking is needed: one pass over the text per piece at most.
template <class Pieces>
bool match(const Pieces& pieces, std::string_view text) {
  if (pieces.size() == 1) return text == std::string_view(pieces.front());
  const std::string_view first = pieces.front();
  const std::string_view last = pieces.back();
  if (text.size() < first.size() + last.size()) return false;
  if (!text.starts_with(first) || !text.ends_with(last)) return false;
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const std::size_t at = middle.find(piece);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + piece.size());
  }
  return true;
}

}  // namespace

bool match_pieces(std::span<const std::string> pieces, std::string_view text) {
  return !pieces.empty() && match(pieces, text);
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t star = pattern.find('*'); star != std::string_view::npos;
       star = pattern.find('*', start)) {
    pieces.push_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  pieces.push_back(pattern.substr(start));
  return match(pieces, text);
}

}  // namespace qov::url
