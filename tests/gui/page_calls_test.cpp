// Page calls through a real web view: the bridge script, the page-call scheme,
// Origin and invoke-key handling, the grants, the dispatcher and events.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "page_harness.h"

namespace qov::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kTestPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title></head>
<body><p>test page</p></body></html>)";

// Redirects standard output into a file for the life of the object.
class CapturedStdout {
 public:
  CapturedStdout() {
    // Flushing before the swap sends anything already buffered to the real standard output instead
    // of into the capture file.
    std::fflush(stdout);
    char tmpl[] = "/tmp/qov-stdout-XXXXXX";
    fd_ = mkstemp(tmpl);
    path_ = tmpl;
    // A duplicate of the real descriptor 1 is kept so that restore() can put it back afterwards.
    saved_ = dup(1);
    dup2(fd_, 1);
  }
  ~CapturedStdout() { restore(); }
  std::string text() {
    // Restoring first flushes and closes the capture, so the file holds everything printed before
    // it is read. Because restore() sets saved_ to -1, the destructor's later call does nothing.
    restore();
    std::ifstream in(path_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  void restore() {
    // A saved_ of -1 means descriptor 1 is already back, so a second call neither restores nor
    // closes anything.
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    close(fd_);
    saved_ = -1;
  }
  int fd_ = -1, saved_ = -1;
  std::string path_;
};

class PageCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The harness serves kTestPage at /test.html and opens it, so every test starts with a loaded
    // document in which bridge calls can run.
    harness_ = std::make_unique<PageHarness>("/test.html", std::vector<std::pair<std::string, std::string>>{
                                                               {"/test.html", kTestPage}});
    ASSERT_TRUE(harness_->wait_loaded());
  }
  std::unique_ptr<PageHarness> harness_;
};

TEST_F(PageCallTest, AppLogPrintsOneLinePerMessageLine) {
  struct Case {
    const char* args;
    const char* printed;
  };
  // The prefix "[qov] " is printed once per message, an embedded newline is kept as it is, a
  // single newline ends the output, and extra keys such as `extra` are ignored. For example,
  // "a\nb" prints "[qov] a\nb\n".
  for (const Case& c : {Case{R"({msg: ""})", "[qov] \n"}, Case{R"({msg: "a\nb"})", "[qov] a\nb\n"},
                        Case{R"({msg: "xin chào", extra: 1})", "[qov] xin chào\n"}}) {
    // A fresh capture for each case means its text holds only what that one call printed.
    CapturedStdout out;
    const json answer = harness_->invoke("app_log", c.args);
    // A successful call settles as {"ok": null}.
    EXPECT_EQ(answer, json({{"ok", nullptr}})) << c.args;
    EXPECT_EQ(out.text(), c.printed) << c.args;
  }
}

TEST_F(PageCallTest, ArgumentErrorsRejectWithTheFrameworkText) {
  struct Case {
    const char* args;
    const char* rejection;
  };
  // Each rejection names the argument and the command, then gives the cause: a missing key, the
  // wrong type, or a bytes payload where a keyed value was expected.
  const Case cases[] = {
      {"{}", "invalid args `msg` for command `app_log`: command app_log missing required key msg"},
      {"{msg: 5}", "invalid args `msg` for command `app_log`: invalid type: integer `5`, expected a string"},
      {"{msg: null}", "invalid args `msg` for command `app_log`: invalid type: null, expected a string"},
      {"new Uint8Array([1, 2, 3])",
       "invalid args `msg` for command `app_log`: command app_log expected a value for key msg but the IPC call "
       "used a bytes payload"},
  };
  for (const Case& c : cases) {
    CapturedStdout out;
    EXPECT_EQ(harness_->invoke("app_log", c.args), json({{"rejected", c.rejection}})) << c.args;
    // A call refused for its arguments prints nothing.
    EXPECT_EQ(out.text(), "") << "nothing is printed for " << c.args;
  }
}

TEST_F(PageCallTest, RefusedAndUnknownCommandsGetTheAclText) {
  // An unknown name, a case variant of a real command and plugin commands without a grant all get
  // the same ACL text.
  for (const char* name : {"trace", "nonsense", "App_log", "plugin:autostart|enable", "plugin:updater|check"}) {
    EXPECT_EQ(harness_->invoke(name), json({{"rejected", std::string("Command ") + name + " not allowed by ACL"}}))
        << name;
  }
  EXPECT_TRUE(harness_->commands().empty()) << "refused calls never reach the dispatcher";
}

TEST_F(PageCallTest, GrantedPluginCallsReachTheirPlugin) {
  // With the grant added, the call passes the ACL, so the rejection now comes from plugin lookup
  // instead.
  ASSERT_TRUE(harness_->app().authority().add_grant(context::kAutostartDesktopGrant));
  // Allowed now, but this application has no autostart plug-in registered.
  EXPECT_EQ(harness_->invoke("plugin:autostart|enable"), json({{"rejected", "plugin autostart not found"}}));
}

TEST_F(PageCallTest, WrongInvokeKeyIsDroppedWithoutAnAnswer) {
  // The page fetches the call scheme itself with a wrong key. The fetch throws rather than
  // resolving with a status, which yields {failed: true}.
  const json answer = harness_->run(R"(
    try {
      const r = await fetch("qov-ipc://localhost/app_log", {method: "POST",
        headers: {"Content-Type": "application/json", "Qov-Invoke-Key": "0000"}, body: '{"msg":"x"}'});
      return {status: r.status};
    } catch (e) { return {failed: true}; })");
  EXPECT_EQ(answer, json({{"failed", true}}));
  EXPECT_TRUE(harness_->commands().empty());
}

TEST_F(PageCallTest, ACommandNameThatIsNotUtf8IsAnswered) {
  // The bridge never sends such a name; a page's own request can.
  const json answer = harness_->run(R"(
    const r = await fetch("qov-ipc://localhost/%FF", {method: "POST", body: "{}",
      headers: {"Content-Type": "application/json", "Qov-Invoke-Key": )" +
                                    json(harness_->app().invoke_key()).dump() + R"(}});
    return {status: r.status, text: await r.json()};)");
  EXPECT_EQ(answer, json({{"status", 400}, {"text", "Command \uFFFD not allowed by ACL"}}));
  // An ordinary call made afterwards is still answered.
  EXPECT_EQ(harness_->invoke("app_log", R"({msg: "after"})"), json({{"ok", nullptr}})) << "the shell answers on";
}

TEST_F(PageCallTest, CommandsSeeThePageHeadersButNotTheInvokeKey) {
  // Headers passed through invoke reach the command together with qov-callback. The qov-invoke-key
  // header is stripped before commands see them.
  const json answer = harness_->run(R"(
    return await window.__QOV_SHELL__.invoke("app_log", {msg: "h"}, {headers: {"x-qovh-url": "/a"}});)");
  ASSERT_EQ(answer, json(nullptr));
  const auto headers = harness_->headers();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].get("x-qovh-url"), "/a");
  EXPECT_TRUE(headers[0].contains("qov-callback"));
  EXPECT_FALSE(headers[0].contains("qov-invoke-key"));
}

TEST_F(PageCallTest, TasksAnswerFromWorkerThreads) {
  // Two calls of one command run as two tasks and are each answered.
  const json answer = harness_->run(R"(
    const shell = window.__QOV_SHELL__;
    const settle = (p) => p.then((v) => ({ok: v}), (e) => ({rejected: String(e)}));
    return await Promise.all([settle(shell.invoke("bio_status")), settle(shell.invoke("bio_status"))]);)");
  ASSERT_TRUE(answer.is_array()) << answer.dump();
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0], answer[1]);
  // Both calls reached the dispatcher as separate entries.
  EXPECT_EQ(harness_->commands(), (std::vector<std::string>{"bio_status", "bio_status"}));
}

TEST_F(PageCallTest, EventsReachTheListenersThePageRegistered) {
  const json registered = harness_->run(R"(
    window.__got = [];
    window.__unlisten = await window.__QOV_SHELL__.listen("helper-progress", (e) => window.__got.push(e));
    return true;)");
  ASSERT_EQ(registered, json(true));
  harness_->app().events().emit("helper-progress", "Đang tải");
  // Only helper-progress has a listener, so this emit must not add to __got. The payload's
  // non-ASCII text should arrive unchanged.
  harness_->app().events().emit("other-event", "x");
  ASSERT_TRUE(spin_until([&] { return harness_->run("return window.__got.length;") == json(1); }, 10s));
  const json got = harness_->run("return window.__got[0];");
  EXPECT_EQ(got["event"], "helper-progress");
  EXPECT_EQ(got["payload"], "Đang tải");

  // After unlisten, the emit below must not reach the callback.
  ASSERT_EQ(harness_->run("await window.__unlisten(); return true;"), json(true));
  harness_->app().events().emit("helper-progress", "again");
  // The predicate is never true, so this only turns the loop for 300 ms, giving any late delivery
  // time to arrive.
  spin_until([] { return false; }, 300ms);
  EXPECT_EQ(harness_->run("return window.__got.length;"), json(1));
}

TEST_F(PageCallTest, ABodyOverTheCapIsRefused) {
  // Sending this much through the web engine takes a while.
  const json answer = harness_->run(R"(
    try { return {ok: await window.__QOV_SHELL__.invoke("bio_status", new Uint8Array(256 * 1024 * 1024 + 1))}; }
    catch (e) { return {rejected: e}; })",
                                    120s);
  EXPECT_EQ(answer, json({{"rejected", "the page call's body is larger than 256 MiB"}}));
  EXPECT_TRUE(harness_->commands().empty());
}

TEST_F(PageCallTest, OtherCallsGoOnWhileALargeBodyIsRead) {
  // The large call is sent first; the small one, sent after it, is handled by the
  // main loop while the large body is still being read.
  const json answer = harness_->run(R"(
    const shell = window.__QOV_SHELL__;
    const settle = (p) => p.then(() => "answered", () => "answered");
    const large = settle(shell.invoke("app_log", new Uint8Array(64 * 1024 * 1024)));
    const small = settle(shell.invoke("bio_status"));
    return await Promise.all([large, small]);)",
                                    90s);
  ASSERT_EQ(answer, json({"answered", "answered"}));
  // bio_status is recorded first even though app_log was sent first, which shows that dispatch did
  // not wait for the large body.
  EXPECT_EQ(harness_->commands(), (std::vector<std::string>{"bio_status", "app_log"}));
}

TEST_F(PageCallTest, DeeplyNestedArgumentsAreRefusedBeforeUse) {
  // Sent as the page's own request: the bridge would first have to stringify it.
  const auto emit_nested = [&](int depth) {
    // The body is written by hand, and the command name plugin:event|emit is percent-encoded in
    // the path.
    return harness_->run(R"(
      const depth = )" + std::to_string(depth) + R"(;
      const body = '{"event":"deep","payload":' + "[".repeat(depth) + "]".repeat(depth) + "}";
      const r = await fetch("qov-ipc://localhost/plugin%3Aevent%7Cemit", {method: "POST", body,
        headers: {"Content-Type": "application/json", "Qov-Invoke-Key": )" +
                         json(harness_->app().invoke_key()).dump() + R"(}});
      return {status: r.status, answer: await r.json()};)");
  };
  ASSERT_EQ(harness_->run(R"(
    window.__deep = 0;
    await window.__QOV_SHELL__.listen("deep", () => window.__deep++);
    return true;)"),
            json(true));
  // The depth counts the payload's brackets, and the enclosing object adds one level. So 511 gives
  // 512 levels and is accepted, while 513 gives 514 and is refused.
  EXPECT_EQ(emit_nested(100000),
            json({{"status", 400}, {"answer", "the page call's body is nested deeper than 512 levels"}}));
  EXPECT_EQ(emit_nested(513),
            json({{"status", 400}, {"answer", "the page call's body is nested deeper than 512 levels"}}));
  // The payload is one level below the body.
  EXPECT_EQ(emit_nested(511), json({{"status", 200}, {"answer", nullptr}}));
  // Only the 511-deep call was accepted, so the listener fires once.
  EXPECT_TRUE(spin_until([&] { return harness_->run("return window.__deep;") == json(1); }, 10s));
}

TEST_F(PageCallTest, ListenersEndWithTheirDocument) {
  // Every document registers the same callback id; after three reloads only the
  // last document's listener is left.
  for (int document = 0; document < 4; ++document) {
    // __old is set before the reload, and the loop waits until it is gone and the new document is
    // complete. This ensures the next listen runs in the fresh document.
    if (document > 0) {
      ASSERT_EQ(harness_->run("window.__old = true; return true;"), json(true));
      webkit_web_view_reload(harness_->view());
      ASSERT_TRUE(spin_until(
          [&] { return harness_->run("return !window.__old && document.readyState === 'complete';") == json(true); },
          30s));
    }
    // Each document resets __hits and registers its own listener for "reloaded".
    ASSERT_EQ(harness_->run(R"(
      window.__hits = 0;
      await window.__QOV_SHELL__.listen("reloaded", () => window.__hits++);
      return true;)"),
              json(true));
  }
  // One emit after four documents must reach the last document's listener exactly once.
  harness_->app().events().emit("reloaded", 1);
  ASSERT_TRUE(spin_until([&] { return harness_->run("return window.__hits;") != json(0); }, 10s));
  // Scripts reach the page in order: every delivery of that emit has run by now.
  EXPECT_EQ(harness_->run("return window.__hits;"), json(1));
}

TEST_F(PageCallTest, InjectedAppObjectDescribesTheDesktopBuild) {
  // The plugin names that exist on __QOV_SHELL__ are filtered from a fixed list of seven.
  const json app = harness_->run(R"(
    return {app: window.__QOV_APP__, classes: Array.from(document.documentElement.classList).sort(),
            plugins: ["autostart", "deepLink", "dialog", "fs", "opener", "os", "updater"]
                       .filter((k) => k in window.__QOV_SHELL__)};)");
  // The injected object reports the version, the linux platform and the desktop flags, and the
  // root element carries the matching three classes.
  EXPECT_EQ(app["app"], json({{"version", "0.3.4"}, {"platform", "linux"}, {"desktop", true}, {"mobile", false}}));
  EXPECT_EQ(app["classes"], json({"is-app", "is-desktop", "is-linux"}));
  // All seven plugin names were found on the bridge object.
  EXPECT_EQ(app["plugins"].size(), 7u);
}

TEST(BootPageTest, AsksTheShellForItsStartUrl) {
  // Only the boot page is served. The test passes once start_url appears among the dispatched
  // commands.
  PageHarness harness("/index.html");
  EXPECT_TRUE(spin_until(
      [&] {
        auto seen = harness.commands();
        return std::find(seen.begin(), seen.end(), "start_url") != seen.end();
      },
      30s));
}

TEST(BootPageTest, ShowsTheOfflineNoticeAndRetriesWithAFreshStartUrl) {
  // The test machine reaches no web site, so the start page's reachability test fails.
  PageHarness harness("/index.html");
  // The notice counts as shown only when #offline is visible and #loading is hidden at the same
  // time.
  const auto offline_shown = [&] {
    return harness.run(R"(return !document.getElementById("offline").hidden &&
                              document.getElementById("loading").hidden;)") == json(true);
  };
  ASSERT_TRUE(spin_until(offline_shown, 30s));
  EXPECT_EQ(harness.run(R"(return document.querySelector("#offline h1, #offline h2").textContent;)"),
            json("Chưa có kết nối mạng"));
  // Clicking retry asks for the start address again, so exactly two start_url calls are expected.
  // Because the site is still unreachable, the notice comes back.
  ASSERT_EQ(harness.run(R"(document.getElementById("retry").click(); return true;)"), json(true));
  EXPECT_TRUE(spin_until(
      [&] {
        auto seen = harness.commands();
        return std::count(seen.begin(), seen.end(), "start_url") == 2;
      },
      30s));
  EXPECT_TRUE(spin_until(offline_shown, 30s));
}

}  // namespace
}  // namespace qov::test
