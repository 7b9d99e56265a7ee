#pragma once
// A blocking HTTP/1.1 client on libcurl: one easy handle per exchange, a time
// limit per call, no redirects followed, no proxies, no content decoding. Used for
// the companion's health probe and forwarding on loopback and for the update
// manifest and package over HTTPS. Call it from a blocking-pool or plain thread,
// never from the GTK thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace qov::platform::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent exactly as given, in order. The client adds Host (and Content-Length when
  // there is a body) and nothing else: no Accept, Expect or form Content-Type.
  std::vector<Header> headers;
  // Borrowed for the duration of the call; sent when not empty or when the method
  // is neither GET nor HEAD (then as an empty body with Content-Length 0).
  std::span<const std::uint8_t> body;
  std::chrono::milliseconds timeout{0};          // the whole exchange; 0: none
  std::chrono::milliseconds connect_timeout{0};  // 0: curl's default
  // The response body may not exceed this many bytes (the call fails with TooLarge).
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
  bool https_only = false;
  // Send the URL's path as written, "." and ".." segments included (forwarding).
  bool path_as_is = false;
  // A CA bundle to trust instead of the system's (tests).
  std::string ca_file;
  // Ends the exchange (Timeout) once fewer than `low_speed_bytes` per second have
  // arrived for `low_speed_time`; 0: no such limit.
  std::size_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Borrowed; the exchange ends (Aborted) about a second after it turns true,
  // also while the server sends nothing.
  const std::atomic<bool>* cancel = nullptr;
  // The most bytes handed to the body sink at once; 0: curl's default (16 KiB).
  std::size_t buffer_size = 0;
};

struct Response {
  long status = 0;
  // The final response's header fields in the order received, names as sent.
  std::vector<Header> headers;
};

enum class ErrorKind { InvalidRequest, Connect, Timeout, TooLarge, Aborted, Transfer };

struct Error {
  ErrorKind kind;
  std::string text;
};

// Receives the response body piece by piece; returning false aborts the exchange
// (the call fails with Aborted).
using BodySink = std::function<bool(std::span<const std::uint8_t>)>;
// Called once the final response's status and headers are known, before any of
// its body reaches the sink.
using HeadSink = std::function<void(const Response&)>;

std::expected<Response, Error> perform(const Request& request, const BodySink& body,
                                       const HeadSink& head = {});

struct FullResponse {
  long status = 0;
  std::vector<Header> headers;
  std::vector<std::uint8_t> body;
};

// perform() with the body collected in memory (reserved from Content-Length when
// the server sends one, within max_body).
std::expected<FullResponse, Error> fetch(const Request& request);

}  // namespace qov::platform::http
