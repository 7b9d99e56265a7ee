#pragma once
// Deadlines for tests: every wait on another process or thread ends at a limit, so
// a broken program fails its test instead of hanging the suite.

#include <chrono>
#include <functional>

namespace qov::test {

using Clock = std::chrono::steady_clock;
// Generous: these bound waits that normally end in milliseconds.
inline constexpr std::chrono::milliseconds kWaitLimit{30'000};

// Polls cond every 10 ms until it holds or the timeout passes; the last look
// decides.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = kWaitLimit);

}  // namespace qov::test
