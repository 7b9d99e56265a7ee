// The health probe against real loopback servers on the companion's ports.

#include "helper/health_probe.h"
#include "helper_fixture.h"

namespace qov::test {
namespace {

using helper::probe_helper;

TEST(HealthProbe, NothingListeningGivesNothing) { EXPECT_FALSE(probe_helper()); }

TEST(HealthProbe, TheStandInCountsWhateverItsStatus) {
  auto standin = run_standin(4490, {{"STANDIN_HEALTH_STATUS", "500"}});
  const auto answer = probe_helper();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->port, 4490);
  EXPECT_EQ(answer->health["app"], "qov-helper");
  EXPECT_EQ(answer->health["version"], "0.0.0-test");
}

TEST(HealthProbe, TheLowestAnsweringPortWins) {
  auto high = run_standin(4490);
  auto low = run_standin(4488);
  const auto answer = probe_helper();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->port, 4488);
  EXPECT_EQ(answer->health["pid"], low->pid());
}

struct BodyCase {
  std::string what;
  int status;
  std::string body;
  bool counts;
};

TEST(HealthProbe, OnlyAnObjectWithTheRightAppCounts) {
  const std::string padding(64 * 1024 - std::string(R"({"app":"qov-helper"})").size(), ' ');
  const std::vector<BodyCase> cases = {
      {"status 500", 500, R"({"app":"qov-helper"})", true},
      {"status 404 with more members", 404, R"({"version":"1.2.3","app":"qov-helper","x":[1,2]})", true},
      {"exactly 64 KiB", 200, R"({"app":"qov-helper"})" + padding, true},
      {"one byte over 64 KiB", 200, R"({"app":"qov-helper"})" + padding + " ", false},
      {"10 MiB", 200, R"({"app":"qov-helper","pad":")" + std::string(10 * 1024 * 1024, 'x') + "\"}", false},
      {"10 MiB of [", 200, std::string(10 * 1024 * 1024, '['), false},
      {"other letter case", 200, R"({"app":"QOV-Helper"})", false},
      {"no app", 200, R"({"name":"qov-helper"})", false},
      {"app not a string", 200, R"({"app":1})", false},
      {"an array", 200, R"([{"app":"qov-helper"}])", false},
      {"not JSON", 200, "app=qov-helper", false},
      {"trailing text", 200, R"({"app":"qov-helper"} x)", false},
      {"empty body", 200, "", false},
      {"nested beyond reason", 200, R"({"app":"qov-helper","v":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
       false},
  };
  for (const auto& c : cases) {
    FixedAnswerServer server(4491, FixedAnswerServer::reply(c.status, c.body));
    const auto answer = probe_helper();
    EXPECT_EQ(answer.has_value(), c.counts) << c.what;
    if (answer) {
      EXPECT_EQ(answer->port, 4491) << c.what;
    }
  }
}

TEST(HealthProbe, AForeignAnswerIsSkippedForTheNextPort) {
  FixedAnswerServer foreign(4488, FixedAnswerServer::reply(200, R"({"app":"something-else"})"));
  auto standin = run_standin(4493);
  const auto answer = probe_helper();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->port, 4493);
}

TEST(HealthProbe, APortThatNeverAnswersIsLeftAfterItsLimit) {
  SilentListener silent(4488);
  auto standin = run_standin(4489);
  const auto answer = probe_helper();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->port, 4489);
}

}  // namespace
}  // namespace qov::test
