#include "scheme_response.h"

#include <libsoup/soup.h>

#include "core/gobject_ptr.h"

namespace qov::platform {

namespace {
const char* reason_phrase(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "";
  }
}
template <class Buffer>
GObjectPtr<GInputStream> stream_over(Buffer body) {
  auto* owned = new Buffer(std::move(body));
  BytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer data) { delete static_cast<Buffer*>(data); }, owned));
  return GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
}

GObjectPtr<WebKitURISchemeResponse> new_response(GInputStream* body, gint64 length, unsigned status,
                                                 const char* content_type) {
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(body, length));
  webkit_uri_scheme_response_set_status(response.get(), status, reason_phrase(status));
  if (*content_type) webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  return response;
}

}  // namespace

GObjectPtr<GInputStream> owning_stream(Bytes body) { return stream_over(std::move(body)); }
GObjectPtr<GInputStream> owning_stream(std::vector<std::uint8_t> body) { return stream_over(std::move(body)); }
GObjectPtr<GInputStream> owning_stream(std::string body) { return stream_over(std::move(body)); }

SchemeReply text_reply(unsigned status, std::string_view text) {
  return SchemeReply{status, "text/plain; charset=utf-8", Bytes(text.begin(), text.end()), {}};
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeReply reply) {
  const auto size = static_cast<gint64>(reply.body.size());
  // The stream takes the body over without copying it.
  const auto stream = owning_stream(std::move(reply.body));
  finish_scheme_request(request, reply, stream.get(), size);
}

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeReply& reply, GInputStream* body,
                           gint64 length) {
  auto response = new_response(body, length, reply.status, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (!reply.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", reply.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_scheme_request(WebKitURISchemeRequest* request, const AnswerHead& head, GInputStream* body,
                           gint64 length) {
  auto response = new_response(body, length, head.status, head.content_type);
  // A fresh list holds neither name yet: appending is enough.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (*head.allow_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", head.allow_origin);
  if (*head.content_type) soup_message_headers_append(headers, "Content-Type", head.content_type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace qov::platform
