#pragma once
// Asking the loopback ports whether a companion runs: GET /health on 127.0.0.1,
// ports 4488 to 4496 in ascending order. Only an answer whose JSON body is an
// object with "app" exactly "qov-helper" counts, whatever its HTTP status.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace qov::helper {

inline constexpr std::uint16_t kFirstHelperPort = 4488;
inline constexpr std::uint16_t kLastHelperPort = 4496;

struct HealthAnswer {
  std::uint16_t port = 0;
  nlohmann::json health;  // the whole object of the answer
};

// One request of a scan: the answer of that port when it counts as the companion's.
std::optional<HealthAnswer> probe_port(std::uint16_t port);

// The first port whose answer counts; nothing when none does. Blocks for up to
// nine requests of at most 900 ms each (refused ports end at once); an answer
// over 64 KiB does not count.
std::optional<HealthAnswer> probe_helper();

}  // namespace qov::helper
