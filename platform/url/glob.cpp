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
  // The same walk as match(), over the pattern's pieces as they are found, so that
  // the per-call permission check allocates nothing.
  const std::size_t first_star = pattern.find('*');
  if (first_star == std::string_view::npos) return pattern == text;
  const std::size_t last_star = pattern.rfind('*');
  const std::string_view head = pattern.substr(0, first_star);
  const std::string_view tail = pattern.substr(last_star + 1);
  if (text.size() < head.size() + tail.size()) return false;
  if (!text.starts_with(head) || !text.ends_with(tail)) return false;
  std::string_view middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  std::string_view inner = pattern.substr(first_star + 1, last_star - first_star);  // ends with '*'
  while (!inner.empty()) {
    const std::size_t star = inner.find('*');
    const std::string_view piece = inner.substr(0, star);
    inner.remove_prefix(star + 1);
    if (piece.empty()) continue;
    const std::size_t at = middle.find(piece);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + piece.size());
  }
  return true;
}

}  // namespace qov::url
