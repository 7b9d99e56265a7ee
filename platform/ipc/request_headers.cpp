#include "ipc/request_headers.h"

#include <span>
#include <vector>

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

CallHeaders RequestHeaders::to_call_headers(std::string_view left_out_1, std::string_view left_out_2) const {
  std::array<CallHeaders::Field, kHeld> held;
  std::vector<CallHeaders::Field> more;  // only for a request with more headers than are held
  std::size_t count = 0;
  const auto kept = [&](std::string_view name) { return !same_name(name, left_out_1) && !same_name(name, left_out_2); };
  if (all_held_) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (kept(fields_[i].name)) held[count++] = CallHeaders::Field{fields_[i].name, fields_[i].value};
    }
    return CallHeaders(std::span<const CallHeaders::Field>(held.data(), count));
  }
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers_);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    if (kept(name)) more.push_back(CallHeaders::Field{name, value});
  }
  return CallHeaders(std::span<const CallHeaders::Field>(more));
}

}  // namespace qov::platform
