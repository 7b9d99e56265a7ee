#include "ipc/call_headers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "net/http_syntax.h"

namespace qov::platform {
namespace {

// ASCII lower case by table: one load per byte where a compare and a branch cost
// several, for every byte of every name.
constexpr std::array<unsigned char, 256> kLower = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
  return table;
}();

unsigned char lower(char c) { return kLower[static_cast<unsigned char>(c)]; }

// The order of the lower-cased names, byte by byte: the order of a map of them.
int compare_lower(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = lower(a[i]);
    const unsigned char y = lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The first eight bytes of the lower-cased name, the first the highest, zeros past
// its end: two names whose keys differ are in the keys' order, so that sorting
// seldom compares whole names.
std::uint64_t name_key(std::string_view name) {
  std::uint64_t key = 0;
  const std::size_t n = std::min<std::size_t>(name.size(), 8);
  for (std::size_t i = 0; i < n; ++i) key |= std::uint64_t{lower(name[i])} << (56 - 8 * i);
  return key;
}

// A page call brings about ten headers: their order is sorted on the stack.
constexpr std::size_t kOrderOnStack = 32;

}  // namespace

CallHeaders::CallHeaders(std::span<const Field> fields) {
  const std::size_t count = fields.size();
  if (count == 0) return;
  struct Place {
    std::uint64_t key;
    std::size_t at;  // in `fields`
  };
  std::array<Place, kOrderOnStack> held;
  std::vector<Place> more;
  std::span<Place> order;
  if (count <= held.size()) {
    order = std::span<Place>(held.data(), count);
  } else {
    more.resize(count);
    order = more;
  }
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = Place{name_key(fields[i].name), i};
    bytes += fields[i].name.size() + fields[i].value.size() + 2;  // 2: a joining ", "
  }
  // By name, and a repeated name by its place, so that its values join in order.
  std::sort(order.begin(), order.end(), [&](const Place& a, const Place& b) {
    if (a.key != b.key) return a.key < b.key;
    const int c = compare_lower(fields[a.at].name, fields[b.at].name);
    return c != 0 ? c < 0 : a.at < b.at;
  });

  index_.reserve(count);
  text_.resize_and_overwrite(bytes, [&](char* out, std::size_t) {
    std::size_t end = 0;
    const auto put = [&](std::string_view text) {
      if (!text.empty()) std::memcpy(out + end, text.data(), text.size());
      end += text.size();
    };
    for (std::size_t i = 0; i < count;) {
      const Place& first = order[i];
      const std::string_view name = fields[first.at].name;
      const std::size_t at = end;
      for (char* to = out + end; const char c : name) *to++ = static_cast<char>(lower(c));
      end += name.size();
      put(fields[first.at].value);
      for (++i; i < count && order[i].key == first.key && http::equals_ignoring_case(fields[order[i].at].name, name); ++i) {
        put(", ");
        put(fields[order[i].at].value);
      }
      index_.push_back(Entry{at, name.size(), end - at - name.size()});
    }
    return end;
  });
}

std::optional<std::string_view> CallHeaders::get(std::string_view lower_name) const {
  const char* text = text_.data();
  const auto name_of = [text](const Entry& e) { return std::string_view(text + e.at, e.name_size); };
  const auto found = std::lower_bound(index_.begin(), index_.end(), lower_name,
                                      [&](const Entry& e, std::string_view name) { return name_of(e) < name; });
  if (found == index_.end() || name_of(*found) != lower_name) return std::nullopt;
  return std::string_view(text + found->at + found->name_size, found->value_size);
}

}  // namespace qov::platform
