#include "lib/dispatch_command.h"

#include <pthread.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app_context.h"
#include "assets.h"
#include "config.h"
#include "lib/app_log.h"
#include "lib/commands.h"
#include "ipc/command_args.h"
#include "helper/helper_proc.h"
#include "lib/records.h"
#include "recording_responder.h"

namespace {

using nlohmann::json;
using qov::platform::Bytes;
using qov::platform::Call;
using qov::platform::Payload;
using qov::shell::dispatch_command;

using Answer = qov::test::RecordedAnswer;
using qov::test::RecordingResponder;
using qov::test::current_thread_name;

// The call's first answer; a test fails rather than hangs when none comes.
Answer answer_of(RecordingResponder& responder) {
  auto answer = responder.wait();
  EXPECT_TRUE(answer) << "no answer";
  return answer.value_or(Answer{Answer::Kind::rejected, "<no answer>", {}, {}});
}

// An application with the records start_url reads: no data directory, so without
// a waiting link it answers with the site base URL.
std::shared_ptr<qov::platform::App> make_app() {
  auto app = std::make_shared<qov::platform::App>(qov::context::app_context(qov::context::embedded_asset_table()),
                                                  std::vector<std::string>{}, "key",
                                                  std::make_shared<qov::platform::StateRegistry>());
  app->manage(std::make_shared<qov::shell::LastStart>());
  app->manage(std::make_shared<qov::shell::PendingDeep>());
  app->manage(std::make_shared<qov::helper::HelperProc>());
  return app;
}

const std::shared_ptr<qov::platform::App>& test_app() {
  static const auto app = make_app();
  return app;
}

const std::string kSiteAnswer = json(std::string(qov::config::kSiteBaseUrl)).dump();

Call make_call(std::string command, Payload payload, std::shared_ptr<RecordingResponder> responder,
               std::shared_ptr<qov::platform::App> app = test_app()) {
  Call call;
  call.app = std::move(app);
  call.command = std::move(command);
  call.message.webview_label = "main";
  call.message.payload = std::move(payload);
  call.responder = std::move(responder);
  return call;
}

// Runs fn with file descriptor 1 sent to a temporary file; returns what was written.
template <typename F>
std::string capture_stdout(F fn) {
  std::fflush(stdout);
  std::FILE* tmp = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(tmp), STDOUT_FILENO);
  fn();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  std::rewind(tmp);
  for (int c = std::fgetc(tmp); c != EOF; c = std::fgetc(tmp)) out += static_cast<char>(c);
  std::fclose(tmp);
  return out;
}

const std::vector<std::string> kCommands = {
    "start_url",  "push_register", "push_state",  "haptic",      "bio_status",  "bio_auth",
    "app_log",    "dl_save",       "dl_info",     "dl_take",     "dl_clear",    "helper_key",
    "helper_keep", "helper_http",  "helper_migrate", "helper_install", "helper_status"};

TEST(DispatchCommand, TakesEachOfTheSeventeenNamesAndAnswersOnce) {
  ASSERT_EQ(kCommands.size(), 17u);
  for (const auto& name : kCommands) {
    // These two stop the older companion and install for real; the companion
    // tests dispatch them with stand-in programs.
    if (name == "helper_migrate" || name == "helper_install") continue;
    auto responder = std::make_shared<RecordingResponder>();
    Call call = make_call(name, json::object(), responder);
    EXPECT_TRUE(dispatch_command(call)) << name;
    EXPECT_EQ(call.responder, nullptr) << name << ": the call was not taken over";
    answer_of(*responder);
    EXPECT_EQ(responder->count(), 1u) << name;
  }
}

TEST(DispatchCommand, OtherNamesAreLeftUntouched) {
  const std::vector<std::string> names = {"App_log", "app_log ", "applog",       "",
                                          "trace",   "start_url_", "helper_keyx", "dl_savE",
                                          "twelve_chars", "helper_statuses_"};
  for (const auto& name : names) {
    auto responder = std::make_shared<RecordingResponder>();
    Call call = make_call(name, json{{"msg", "x"}}, responder);
    EXPECT_FALSE(dispatch_command(call)) << name;
    EXPECT_EQ(call.command, name);
    EXPECT_EQ(call.responder, responder);
    EXPECT_EQ(std::get<json>(call.message.payload), (json{{"msg", "x"}}));
    EXPECT_EQ(call.message.webview_label, "main");
    EXPECT_EQ(responder->count(), 0u) << name;
  }
}

struct AppLogCase {
  const char* what;
  Payload payload;
  std::string printed;
  Answer::Kind kind;
  std::string text;
};

TEST(DispatchCommand, AppLogPrintsAndAnswersOnTheCallingThread) {
  const std::string arg_error = "invalid args `msg` for command `app_log`: ";
  const std::vector<AppLogCase> cases = {
      {"empty", json{{"msg", ""}}, "[qov] \n", Answer::Kind::resolved_json, "null"},
      {"plain", json{{"msg", "hello"}}, "[qov] hello\n", Answer::Kind::resolved_json, "null"},
      {"line break", json{{"msg", "one\ntwo"}}, "[qov] one\ntwo\n", Answer::Kind::resolved_json,
       "null"},
      {"extra key", json{{"msg", "m"}, {"level", 3}}, "[qov] m\n", Answer::Kind::resolved_json,
       "null"},
      {"missing", json::object(), "", Answer::Kind::rejected,
       arg_error + "command app_log missing required key msg"},
      {"array payload", json::array({"msg"}), "", Answer::Kind::rejected,
       arg_error + "command app_log missing required key msg"},
      {"string payload", json("msg"), "", Answer::Kind::rejected,
       arg_error + "command app_log missing required key msg"},
      {"number", json{{"msg", 5}}, "", Answer::Kind::rejected,
       arg_error + "invalid type: integer `5`, expected a string"},
      {"null", json{{"msg", nullptr}}, "", Answer::Kind::rejected,
       arg_error + "invalid type: null, expected a string"},
      {"bytes", Bytes{'m', 's', 'g'}, "", Answer::Kind::rejected,
       arg_error + "command app_log expected a value for key msg but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<RecordingResponder>();
    Call call = make_call("app_log", c.payload, responder);
    bool taken = false;
    const std::string out = capture_stdout([&] { taken = dispatch_command(call); });
    EXPECT_TRUE(taken) << c.what;
    EXPECT_EQ(out, c.printed) << c.what;
    // Answered before dispatch_command returned, on this thread.
    ASSERT_EQ(responder->count(), 1u) << c.what;
    const Answer a = answer_of(*responder);
    EXPECT_EQ(a.kind, c.kind) << c.what;
    EXPECT_EQ(a.text, c.text) << c.what;
    EXPECT_EQ(a.thread, current_thread_name()) << c.what;
  }
}

TEST(DispatchCommand, HelperKeyResolvesNullAtOnce) {
  // No older product's settings there.
  setenv("QOV_STUDIO_DATA", "/nonexistent/qov-studio", 1);
  auto responder = std::make_shared<RecordingResponder>();
  Call call = make_call("helper_key", Bytes{}, responder);
  EXPECT_TRUE(dispatch_command(call));
  unsetenv("QOV_STUDIO_DATA");
  ASSERT_EQ(responder->count(), 1u);
  const Answer a = answer_of(*responder);
  EXPECT_EQ(a.kind, Answer::Kind::resolved_json);
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(a.thread, current_thread_name());
}

struct TaskCase {
  std::string command;
  Payload payload;
  std::string rejection;  // the argument error, or empty when the body is reached
  std::string resolved = {};  // the body's JSON answer, for bodies that are built ("*": any)
};

TEST(DispatchCommand, TasksReadTheirArgumentsOnAWorkerBeforeTheBody) {
  // The device-login commands look in a data directory of their own, empty.
  char data_home[] = "/tmp/qov-dispatch-XXXXXX";
  ASSERT_NE(mkdtemp(data_home), nullptr);
  setenv("XDG_DATA_HOME", data_home, 1);
  const std::vector<TaskCase> cases = {
      {"haptic", json{{"kind", "light"}, {"extra", true}}, "", "null"},
      {"haptic", json{{"extra", true}},
       "invalid args `kind` for command `haptic`: command haptic missing required key kind"},
      {"haptic", json{{"kind", 1.5}},
       "invalid args `kind` for command `haptic`: invalid type: floating point `1.5`, expected a string"},
      {"bio_auth", json{{"reason", true}},
       "invalid args `reason` for command `bio_auth`: invalid type: boolean `true`, expected a string"},
      {"bio_auth", json{{"reason", "sign in"}}, "unsupported"},
      {"bio_status", Bytes{1, 2, 3}, "", R"({"available":false,"kind":"none"})"},
      {"push_register", json("anything"), "unsupported"},
      {"push_state", json(nullptr), "", R"("unsupported")"},
      {"start_url", Bytes{}, "", kSiteAnswer},
      {"start_url", json{{"unused", 1}}, "", kSiteAnswer},
      {"dl_info", json::array(), "", "null"},
      {"dl_clear", json::object(), "", "null"},
      {"dl_take", json{{"reason", "r"}}, "none"},
      {"dl_take", Bytes{'x'},
       "invalid args `reason` for command `dl_take`: command dl_take expected a value for key reason "
       "but the IPC call used a bytes payload"},
      {"dl_save", json{{"token", "t"}, {"meta", nullptr}}, "bad_token"},
      {"dl_save", json{{"token", "t"}, {"meta", {{"email", "a@b"}}}}, "bad_token"},
      {"dl_save", json{{"token", "t"}},
       "invalid args `meta` for command `dl_save`: command dl_save missing required key meta"},
      {"dl_save", json{{"meta", 1}},
       "invalid args `token` for command `dl_save`: command dl_save missing required key token"},
      {"dl_save", json{{"token", json::array()}, {"meta", 1}},
       "invalid args `token` for command `dl_save`: invalid type: sequence, expected a string"},
      {"helper_keep", json{{"on", "yes"}},
       "invalid args `on` for command `helper_keep`: invalid type: string \"yes\", expected a boolean"},
      {"helper_keep", json{{"on", json::object()}},
       "invalid args `on` for command `helper_keep`: invalid type: map, expected a boolean"},
      {"helper_keep", json{{"on", false}}, "", "null"},
      {"helper_http", Bytes{'b', 'o', 'd', 'y'}, "thiếu x-qovh-url"},
      {"helper_http", json{{"x", 1}}, "thiếu x-qovh-url"},
      {"helper_status", Bytes{}, "", "*"},
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<RecordingResponder>();
    Call call = make_call(c.command, c.payload, responder);
    ASSERT_TRUE(dispatch_command(call)) << c.command;
    const Answer a = answer_of(*responder);
    if (!c.resolved.empty()) {
      EXPECT_EQ(a.kind, Answer::Kind::resolved_json) << c.command;
      if (c.resolved != "*") {
        EXPECT_EQ(a.text, c.resolved) << c.command;
      }
    } else {
      EXPECT_EQ(a.kind, Answer::Kind::rejected) << c.command;
      EXPECT_EQ(a.text, c.rejection) << c.command;
    }
    EXPECT_EQ(a.thread.rfind("qov-worker-", 0), 0u) << c.command << " answered on " << a.thread;
    EXPECT_EQ(responder->count(), 1u) << c.command;
  }
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(rmdir(data_home), 0) << "a command left something in the data directory";
}

// A waiting link goes to exactly one of the two calls, whichever runs first.
TEST(DispatchCommand, TwoStartUrlCallsAreTwoTasksEachAnswered) {
  auto app = make_app();
  const std::string link = "https://app.qov.example/oauth.html?code=1";
  app->state<qov::shell::PendingDeep>().url = link;
  auto first = std::make_shared<RecordingResponder>();
  auto second = std::make_shared<RecordingResponder>();
  Call a = make_call("start_url", json::object(), first, app);
  Call b = make_call("start_url", json::object(), second, app);
  ASSERT_TRUE(dispatch_command(a));
  ASSERT_TRUE(dispatch_command(b));
  std::multiset<std::string> answers;
  for (const auto& r : {first, second}) {
    const Answer answer = answer_of(*r);
    EXPECT_EQ(answer.kind, Answer::Kind::resolved_json);
    answers.insert(answer.text);
    EXPECT_EQ(answer.thread.rfind("qov-worker-", 0), 0u);
    EXPECT_EQ(r->count(), 1u);
  }
  EXPECT_EQ(answers, (std::multiset<std::string>{json(link).dump(), kSiteAnswer}));
  EXPECT_FALSE(app->state<qov::shell::PendingDeep>().url.has_value());
}

TEST(CommandArgs, DescribesFoundValuesAsTheJsonReaderDoes) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json(5), "integer `5`"},
      {json(-7), "integer `-7`"},
      {json(18446744073709551615ull), "integer `18446744073709551615`"},
      {json(1.5), "floating point `1.5`"},
      {json(2.0), "floating point `2.0`"},
      {json(-0.25), "floating point `-0.25`"},
      {json::parse("1e20"), "floating point `100000000000000000000.0`"},
      {json::parse("1e-7"), "floating point `0.0000001`"},
      {json(true), "boolean `true`"},
      {json(false), "boolean `false`"},
      {json("x"), "string \"x\""},
      {json("a\"b\\c\n\t\r"), "string \"a\\\"b\\\\c\\n\\t\\r\""},
      {json(std::string("\x01 \x7f", 3)), "string \"\\u{1} \\u{7f}\""},
      {json("Việt"), "string \"Việt\""},
      {json(nullptr), "null"},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(qov::platform::describe_json_value(value), text);
}

TEST(CommandArgs, TakeJsonArgAcceptsAnyValueButNotAMissingKey) {
  Payload payload = json{{"meta", {{"email", "a@b"}}}};
  auto meta = qov::platform::take_json_arg(payload, "dl_save", "meta");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(*meta, (json{{"email", "a@b"}}));

  Payload null_meta = json{{"meta", nullptr}};
  auto taken = qov::platform::take_json_arg(null_meta, "dl_save", "meta");
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->is_null());

  Payload bytes = Bytes{1};
  EXPECT_EQ(qov::platform::take_json_arg(bytes, "dl_save", "meta").error(),
            "invalid args `meta` for command `dl_save`: command dl_save expected a value for key "
            "meta but the IPC call used a bytes payload");
}

TEST(PrintAppLog, LinesOfConcurrentWritersStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  const std::string out = capture_stdout([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          qov::shell::print_app_log(std::string(40, static_cast<char>('a' + t)) + std::to_string(i));
          std::printf("other writer %d\n", t);
        }
      });
    }
    for (auto& th : threads) th.join();
  });
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      expected.push_back("[qov] " + std::string(40, static_cast<char>('a' + t)) + std::to_string(i));
      expected.push_back("other writer " + std::to_string(t));
    }
  }
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

// Logging never stops the shell: a line that cannot be written is dropped, the
// call resolves as usual, and nothing of the dropped line comes out later.
TEST(PrintAppLogDeathTest, ALineThatCannotBeWrittenIsDroppedAndTheCallResolves) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*break_stdout)();
  };
  const Case cases[] = {
      {"closed", [] { close(STDOUT_FILENO); }},
      {"reader gone",
       [] {
         int fds[2];
         ASSERT_EQ(pipe(fds), 0);
         close(fds[0]);
         dup2(fds[1], STDOUT_FILENO);
         close(fds[1]);
       }},
      {"device full",
       [] {
         const int full = open("/dev/full", O_WRONLY);
         dup2(full, STDOUT_FILENO);
         close(full);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          signal(SIGPIPE, SIG_IGN);  // as the program sets it
          c.break_stdout();
          auto responder = std::make_shared<RecordingResponder>();
          qov::shell::commands::app_log(make_call("app_log", json::object(), responder),
                                        std::string(3 * BUFSIZ, 'x'));
          const Answer answer = answer_of(*responder);
          char path[] = "/tmp/qov-app-log-XXXXXX";
          const int file = mkstemp(path);
          dup2(file, STDOUT_FILENO);
          qov::shell::print_app_log("next");
          char text[64] = {};
          pread(file, text, sizeof text - 1, 0);
          unlink(path);
          std::fprintf(stderr, "answer %s, then <%s>", answer.text.c_str(), text);
          std::_Exit(3);
        },
        testing::ExitedWithCode(3), "answer null, then <\\[qov\\] next\n>")
        << c.name;
  }
}

}  // namespace
