#pragma once
// Finishing WebKit URI-scheme requests: status, content type, headers and body, on
// the main thread. Every request the shell receives is finished exactly once.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qov::platform {

struct SchemeReply {
  unsigned status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::map<std::string, std::string> headers;
};

// Must run on the main thread.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeReply reply);

SchemeReply text_reply(unsigned status, std::string_view text);

// Finishes with `reply`'s status and headers and a body that WebKit reads from
// `body` as it comes (`length`: its size, or -1 when unknown). Main thread.
void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeReply& reply, GInputStream* body,
                           gint64 length);

}  // namespace qov::platform
