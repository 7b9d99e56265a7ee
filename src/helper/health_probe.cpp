#include "helper/health_probe.h"

#include <chrono>
#include <string>

#include "net/http_client.h"

namespace qov::helper {
namespace {

constexpr std::chrono::milliseconds kRequestLimit{900};
// A health answer is a few hundred bytes. Reading (within the time limit) and
// parsing at most this much keeps each scan, repeated every 5 seconds by the
// supervisor, cheap whatever a process on the ports sends.
constexpr std::size_t kBodyLimit = 64 * 1024;
// Writing a JSON value out recurses once per level; an answer nested deeper than
// this is not taken, so that no companion can exhaust a thread's stack.
constexpr int kDepthLimit = 128;

}  // namespace

std::optional<HealthAnswer> probe_port(std::uint16_t port) {
  platform::http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  request.timeout = kRequestLimit;
  request.max_body = kBodyLimit;
  auto response = platform::http::fetch(request);
  if (!response) return std::nullopt;

  bool too_deep = false;
  const nlohmann::json::parser_callback_t watch_depth = [&](int depth, nlohmann::json::parse_event_t,
                                                            nlohmann::json&) {
    if (depth > kDepthLimit) too_deep = true;
    return true;
  };
  nlohmann::json body =
      nlohmann::json::parse(response->body.begin(), response->body.end(), watch_depth, false);
  if (too_deep || !body.is_object()) return std::nullopt;  // also a body that is not JSON
  const auto app = body.find("app");
  if (app == body.end() || !app->is_string() || app->get_ref<const std::string&>() != "qov-helper") {
    return std::nullopt;
  }
  return HealthAnswer{port, std::move(body)};
}

std::optional<HealthAnswer> probe_helper() {
  for (unsigned port = kFirstHelperPort; port <= kLastHelperPort; ++port) {
    if (auto answer = probe_port(static_cast<std::uint16_t>(port))) return answer;
  }
  return std::nullopt;
}

}  // namespace qov::helper
