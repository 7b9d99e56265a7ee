#include "ipc/request_headers.h"

namespace qov::platform {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length is compared first: most names differ in it.
bool same_name(std::string_view name, std::string_view lower_name) {
  if (name.size() != lower_name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lower(name[i]) != lower_name[i]) return false;
  }
  return true;
}

}  // namespace

RequestHeaders::RequestHeaders(SoupMessageHeaders* headers) : headers_(headers) {
  if (!headers) return;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    if (count_ == kHeld) {
      all_held_ = false;
      return;
    }
    fields_[count_++] = Field{std::string_view(name), value};
  }
}

std::optional<std::string_view> RequestHeaders::get(std::string_view lower_name) const {
  if (!headers_) return std::nullopt;
  const Field* found = nullptr;
  bool repeated = !all_held_;
  for (std::size_t i = 0; i < count_ && !repeated; ++i) {
    if (!same_name(fields_[i].name, lower_name)) continue;
    if (found) repeated = true;
    found = &fields_[i];
  }
  if (!repeated) return found ? std::optional<std::string_view>(found->value) : std::nullopt;
  // The engine joins repeats (and keeps the joined text) itself.
  const std::string name(lower_name);
  const char* joined = soup_message_headers_get_list(headers_, name.c_str());
  return joined ? std::optional<std::string_view>(joined) : std::nullopt;
}

std::map<std::string, std::string> RequestHeaders::to_map(std::string_view left_out_1,
                                                          std::string_view left_out_2) const {
  std::map<std::string, std::string> out;
  const auto add = [&](std::string_view name, const char* value) {
    std::string key(name);
    for (char& c : key) c = lower(c);
    if (key == left_out_1 || key == left_out_2) return;
    auto [it, fresh] = out.try_emplace(std::move(key), value);
    if (!fresh) it->second.append(", ").append(value);
  };
  if (all_held_) {
    for (std::size_t i = 0; i < count_; ++i) add(fields_[i].name, fields_[i].value);
    return out;
  }
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers_);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) add(name, value);
  return out;
}

}  // namespace qov::platform
