/*
 * Checks how the desktop build answers the page's mobile-only commands. Arguments are still
 * checked for presence and type first. Then haptic does nothing, bio_status and push_state report
 * that the feature is absent, and bio_auth and push_register refuse with "unsupported". Every case
 * runs on one app and reads a single answer from its responder.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config.h"
#include "core/runtime.h"
#include "file_helpers.h"
#include "page_calls.h"

namespace {

using nlohmann::json;
using qov::platform::Bytes;
using qov::platform::Payload;
using namespace qov::test;

struct DesktopCase {
  const char* command;
  // A payload is either JSON or raw bytes. Byte payloads show which commands inspect their
  // arguments at all.
  Payload payload;
  Answer answer;
};

TEST(DesktopAnswers, MobileFeaturesAreAbsentOnTheDesktop) {
  const std::string kind_error = "invalid args `kind` for command `haptic`: ";
  const std::string reason_error = "invalid args `reason` for command `bio_auth`: ";
  // Argument errors come before the "unsupported" refusal, and unknown extra keys are ignored.
  // bio_status, push_state and push_register accept any payload, bytes included, because they
  // never read a key.
  const std::vector<DesktopCase> cases = {
      {"haptic", json{{"kind", "light"}}, resolved("null")},
      {"haptic", json{{"kind", ""}, {"extra", 1}}, resolved("null")},
      {"haptic", json::object(), rejected(kind_error + "command haptic missing required key kind")},
      {"haptic", json{{"kind", 2}}, rejected(kind_error + "invalid type: integer `2`, expected a string")},
      {"haptic", Bytes{1}, rejected(kind_error +
                                   "command haptic expected a value for key kind but the IPC call used a bytes payload")},
      {"bio_status", json::object(), resolved(R"({"available":false,"kind":"none"})")},
      {"bio_status", Bytes{1, 2}, resolved(R"({"available":false,"kind":"none"})")},
      {"bio_auth", json{{"reason", "Đăng nhập"}}, rejected("unsupported")},
      {"bio_auth", json{{"reason", ""}}, rejected("unsupported")},
      {"bio_auth", json::object(), rejected(reason_error + "command bio_auth missing required key reason")},
      {"bio_auth", json{{"reason", nullptr}}, rejected(reason_error + "invalid type: null, expected a string")},
      {"push_register", json::object(), rejected("unsupported")},
      {"push_register", json{{"token", "x"}}, rejected("unsupported")},
      {"push_register", Bytes{}, rejected("unsupported")},
      {"push_state", json::object(), resolved(R"("unsupported")")},
      {"push_state", json::array({1}), resolved(R"("unsupported")")},
      {"push_state", Bytes{9}, resolved(R"("unsupported")")},
  };
  auto app = make_app();
  for (const auto& c : cases) {
    auto responder = start_call(app, c.command, c.payload);
    EXPECT_EQ(answer_of(*responder), c.answer) << c.command;
    // Each call must be answered exactly once.
    EXPECT_EQ(responder->count(), 1u) << c.command;
  }
}

TEST(DesktopAnswers, TheAbsentVerificationTakesNoThreadOfTheBlockingPool) {
  // The stub answers at once; a hop to the pool and back would only delay the call.
  DataHome home;
  auto app = make_app();
  EXPECT_EQ(call(app, "dl_save", json{{"token", std::string(qov::config::kDeviceLoginTokenPrefix) + "t"},
                                      {"meta", json::object()}}),
            resolved("null"));
  EXPECT_EQ(call(app, "bio_auth", json{{"reason", "r"}}), rejected("unsupported"));
  EXPECT_EQ(call(app, "dl_take", json{{"reason", "r"}}), rejected("unsupported"));
  // After the three calls, dl_save included, the blocking pool has still started no thread.
  EXPECT_EQ(qov::platform::runtime::blocking_pool_threads(), 0u);
}

}  // namespace
