#pragma once
// A page call's request headers, taken from the engine's list in one pass and
// without copying: the handler looks up a few of them for every call, and builds
// the command's headers from the same pass for a call that passed.

#include <libsoup/soup.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/call_headers.h"

namespace qov::platform {

class RequestHeaders {
 public:
  // `headers` may be null (no headers); it must outlive this view.
  explicit RequestHeaders(SoupMessageHeaders* headers);

  // One header by its lower-case name, repeats joined by ", "; valid while the
  // engine's list lives.
  std::optional<std::string_view> get(std::string_view lower_name) const;

  // Every header but those named in `left_out` (lower case), names in lower case,
  // repeats joined by ", ".
  CallHeaders to_call_headers(std::string_view left_out_1, std::string_view left_out_2) const;

 private:
  struct Field {
    std::string_view name;
    const char* value;
  };
  // A page call brings about ten headers; a request with more than this is looked
  // up in the engine's list instead.
  static constexpr std::size_t kHeld = 24;

  SoupMessageHeaders* headers_;
  std::array<Field, kHeld> fields_;
  std::size_t count_ = 0;
  bool all_held_ = true;
};

}  // namespace qov::platform
