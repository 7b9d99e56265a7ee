#pragma once
// What the blocking client and the transfer thread share: one easy handle set up
// from a Request, and the reading of the answer's head from curl's header lines.

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string_view>

#include "net/http_client.h"

namespace qov::platform::http::detail {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void global_init();

// An easy handle with every option of the request set, callbacks excepted. The
// handle points into `headers`, `error` and the request's URL, method and body,
// which must outlive it.
struct PreparedEasy {
  EasyPtr easy;
  SlistPtr headers;
  std::unique_ptr<char[]> error;  // CURL_ERROR_SIZE bytes
};
std::expected<PreparedEasy, Error> prepare_easy(const Request& request);

// Collects the final answer's status and headers from curl's header lines.
class HeadReader {
 public:
  // One header line. True when it completed the final (non-1xx) head.
  bool line(CURL* easy, std::string_view text);
  // Takes the status from the handle; call once when the head is known complete.
  void take_status(CURL* easy);
  Response& response() { return response_; }

 private:
  Response response_;
};

bool iequals(std::string_view a, std::string_view b);

Error curl_error(CURLcode code, const char* detail);

}  // namespace qov::platform::http::detail
