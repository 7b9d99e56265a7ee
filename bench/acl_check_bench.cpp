// The per-call permission check against the compiled-in grants, allowed and
// refused, from local and remote origins. The baseline is one lookup in a map of the
// same names, the least any table-driven check costs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "acl.h"
#include "config.h"

namespace {

using qov::context::Authority;

// Parses a fixed benchmark origin and aborts the whole run if it does not parse, since every case
// below needs a valid URL.
qov::url::Url origin(const std::string& text) {
  auto u = qov::url::parse(text);
  if (!u) std::abort();
  return *u;
}

// An origin under the app host, with a path and query, used for the allowed remote cases.
const std::string kApp = "https://" + std::string(qov::config::kAppHost) + "/dashboard?tab=1";
// Another subdomain of the site domain; the refused-remote case expects helper_http to be denied
// from it.
const std::string kOther = "https://news." + std::string(qov::config::kSiteDomain) + "/";

void BM_Baseline_MapFind(benchmark::State& state) {
  const auto authority = Authority::compiled_in();
  // The transparent std::less<> lets find take a string_view directly, so the timed lookup builds
  // no temporary std::string.
  std::map<std::string, int, std::less<>> names;
  for (const auto& name : authority->command_names()) names.emplace(name, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(names.find(std::string_view("helper_http")));
  }
}
BENCHMARK(BM_Baseline_MapFind);

// One untimed check runs first. If its outcome's has_value() differs from `allowed`, the benchmark
// is skipped with an error, so no timing is ever reported for the wrong path.
void check(benchmark::State& state, const char* command, const std::string& from, bool allowed) {
  const auto authority = Authority::compiled_in();
  const auto url = origin(from);
  if (authority->check(command, "main", "main", url).has_value() != allowed) {
    state.SkipWithError("unexpected outcome");
    return;
  }
  for (auto _ : state) {
    auto result = authority->check(command, "main", "main", url);
    // Keeps the compiler from dropping the unused result, and with it the check.
    benchmark::DoNotOptimize(result);
  }
}

void BM_Check_Allowed_Local(benchmark::State& state) {
  check(state, "helper_http", "qov-app://localhost", true);
}
void BM_Check_Allowed_Local_Listen(benchmark::State& state) {
  check(state, "plugin:event|listen", "qov-app://localhost", true);
}
void BM_Check_Allowed_Remote(benchmark::State& state) { check(state, "helper_http", kApp, true); }
void BM_Check_Allowed_Remote_Listen(benchmark::State& state) {
  check(state, "plugin:event|listen", kApp, true);
}
void BM_Check_Refused_Remote(benchmark::State& state) { check(state, "helper_http", kOther, false); }
void BM_Check_Refused_Unknown(benchmark::State& state) {
  // The local origin is allowed helper_http above, so refusing "trace" from the same origin times
  // a refusal by command rather than by origin.
  check(state, "trace", "qov-app://localhost", false);
}

BENCHMARK(BM_Check_Allowed_Local);
BENCHMARK(BM_Check_Allowed_Local_Listen);
BENCHMARK(BM_Check_Allowed_Remote);
BENCHMARK(BM_Check_Allowed_Remote_Listen);
BENCHMARK(BM_Check_Refused_Remote);
BENCHMARK(BM_Check_Refused_Unknown);

}  // namespace
