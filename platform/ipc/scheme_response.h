#pragma once
// Finishing WebKit URI-scheme requests: status, content type, headers and body, on
// the main thread. Every request the shell receives is finished exactly once.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/gobject_ptr.h"

namespace qov::platform {

struct SchemeReply {
  unsigned status = 200;
  std::string content_type;
  Bytes body;
  std::map<std::string, std::string> headers;
};

// Must run on the main thread.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeReply reply);

SchemeReply text_reply(unsigned status, std::string_view text);

// A stream that WebKit reads `body` from in place; the body is freed once it is done.
GObjectPtr<GInputStream> owning_stream(Bytes body);
GObjectPtr<GInputStream> owning_stream(std::vector<std::uint8_t> body);
GObjectPtr<GInputStream> owning_stream(std::string body);

// The head of an answer with no headers of its own: what a page call's answer
// needs, without building a reply record per call.
struct AnswerHead {
  unsigned status = 200;
  const char* content_type = "";  // never null; empty: none
  const char* allow_origin = "";  // never null; sent as Access-Control-Allow-Origin when not empty
};

// Finishes with `head` and a body that WebKit reads from `body` (`length`: its
// size, or -1 when unknown). Main thread.
void finish_scheme_request(WebKitURISchemeRequest* request, const AnswerHead& head, GInputStream* body,
                           gint64 length);

// Finishes with `reply`'s status and headers and a body that WebKit reads from
// `body` as it comes (`length`: its size, or -1 when unknown). Main thread.
void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeReply& reply, GInputStream* body,
                           gint64 length);

}  // namespace qov::platform
