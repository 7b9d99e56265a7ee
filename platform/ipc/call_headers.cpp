#include "ipc/call_headers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

namespace qov::platform {
namespace {

unsigned char lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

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

bool same_lower(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A page call brings about ten headers: their order is sorted on the stack.
constexpr std::size_t kOrderOnStack = 32;

}  // namespace

CallHeaders::CallHeaders(std::span<const Field> fields) {
  const std::size_t count = fields.size();
  if (count == 0) return;
  std::array<std::size_t, kOrderOnStack> held;
  std::vector<std::size_t> more;
  std::span<std::size_t> order;
  if (count <= held.size()) {
    order = std::span<std::size_t>(held.data(), count);
  } else {
    more.resize(count);
    order = more;
  }
  std::iota(order.begin(), order.end(), std::size_t{0});
  // By name, and a repeated name by its place, so that its values join in order.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int c = compare_lower(fields[a].name, fields[b].name);
    return c != 0 ? c < 0 : a < b;
  });

  std::size_t bytes = 0;
  for (const Field& f : fields) bytes += f.name.size() + f.value.size() + 2;  // 2: a joining ", "
  text_.reserve(bytes);
  index_.reserve(count);
  for (std::size_t i = 0; i < count;) {
    const Field& first = fields[order[i]];
    Entry entry{text_.size(), first.name.size(), 0};
    text_.append(first.name);
    std::transform(text_.begin() + static_cast<std::ptrdiff_t>(entry.at), text_.end(),
                   text_.begin() + static_cast<std::ptrdiff_t>(entry.at),
                   [](char c) { return static_cast<char>(lower(c)); });
    text_.append(first.value);
    for (++i; i < count && same_lower(fields[order[i]].name, first.name); ++i) {
      text_.append(", ").append(fields[order[i]].value);
    }
    entry.value_size = text_.size() - entry.at - entry.name_size;
    index_.push_back(entry);
  }
}

std::optional<std::string_view> CallHeaders::get(std::string_view lower_name) const {
  const char* text = text_.data();
  const auto found = std::lower_bound(index_.begin(), index_.end(), lower_name, [text](const Entry& e, std::string_view name) {
    return std::string_view(text + e.at, e.name_size) < name;
  });
  if (found == index_.end() || std::string_view(text + found->at, found->name_size) != lower_name) return std::nullopt;
  return std::string_view(text + found->at + found->name_size, found->value_size);
}

}  // namespace qov::platform
