// The page commands helper_status and helper_key on temporary homes.

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "helper/older_product.h"
#include "helper/process_control.h"
#include "helper_fixture.h"
#include "helper/commands.h"
#include "recording_responder.h"

namespace qov::test {
namespace {

using nlohmann::json;

// The first answer as "resolved <JSON text>", "rejected <JSON value>" or "bytes".
class Answer : public RecordingResponder {
 public:
  std::string wait() { return describe(RecordingResponder::wait()); }
  std::string now() { return describe(RecordingResponder::wait(std::chrono::milliseconds(0))); }

 private:
  static std::string describe(const std::optional<RecordedAnswer>& answer) {
    if (!answer) return "";
    switch (answer->kind) {
      case RecordedAnswer::Kind::resolved_json: return "resolved " + answer->text;
      case RecordedAnswer::Kind::resolved_bytes: return "bytes";
      case RecordedAnswer::Kind::rejected: return "rejected " + json(answer->text).dump();
    }
    return "";
  }
};

platform::Call make_call(std::shared_ptr<platform::App> app, std::string command,
                         std::shared_ptr<platform::Responder> responder) {
  platform::Call call;
  call.app = std::move(app);
  call.command = std::move(command);
  call.message.webview_label = "main";
  call.message.payload = platform::Bytes{};
  call.responder = std::move(responder);
  return call;
}

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUpperKey = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

std::string settings(const json& key) { return json{{"pairKey", key}, {"other", 1}}.dump(); }

// Every variable that the key lookup reads, replaced for one case.
struct KeyEnv {
  std::optional<std::string> home, profile, data, config;
};

struct KeyCase {
  std::string what;
  KeyEnv env;
  // Relative to the case's folder; "<dir>" in a text stands for that folder.
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<std::string> expected;
};

class KeyTest : public ::testing::Test {
 protected:
  std::optional<std::string> key_for(const KeyCase& c) {
    const fs::path dir = tmp_.path() / std::to_string(++serial_);
    fs::create_directories(dir / "cwd");
    for (const auto& [rel, text] : c.files) {
      std::string content = text;
      if (auto at = content.find("<dir>"); at != std::string::npos) content.replace(at, 5, dir.string());
      write_file(dir / rel, content);
    }
    const auto place = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
      if (!v || v->empty() || v->front() == '/') return v;
      return (dir / *v).string();
    };
    ScopedEnv home("HOME", place(c.env.home)), profile("USERPROFILE", place(c.env.profile)),
        data("QOV_STUDIO_DATA", place(c.env.data)), config("QOV_STUDIO_CONFIG", place(c.env.config));
    ScopedCwd cwd(dir / "cwd");
    return helper::studio_pair_key();
  }
  TempDir tmp_;
  int serial_ = 0;
};

TEST_F(KeyTest, Table) {
  const KeyEnv home{"h", std::nullopt, std::nullopt, std::nullopt};
  const auto cfg = [](const json& dir) { return json{{"dataDir", dir}}.dump(); };
  const std::vector<KeyCase> cases = {
      {"the home folder's QOV Studio", home, {{"h/QOV Studio/settings.json", settings(kKey)}}, kKey},
      {"upper case handed on unchanged", home, {{"h/QOV Studio/settings.json", settings(kUpperKey)}}, kUpperKey},
      {"63 digits", home, {{"h/QOV Studio/settings.json", settings(kKey.substr(1))}}, std::nullopt},
      {"65 digits", home, {{"h/QOV Studio/settings.json", settings(kKey + "0")}}, std::nullopt},
      {"a g", home, {{"h/QOV Studio/settings.json", settings("g" + kKey.substr(1))}}, std::nullopt},
      {"a number", home, {{"h/QOV Studio/settings.json", settings(12345)}}, std::nullopt},
      {"no member", home, {{"h/QOV Studio/settings.json", "{}"}}, std::nullopt},
      {"not JSON", home, {{"h/QOV Studio/settings.json", "pairKey=" + kKey}}, std::nullopt},
      {"no settings.json", home, {}, std::nullopt},
      {"dataDir with white space around it",
       home,
       {{"h/.qov-studio/config.json", cfg(" \n\t\u3000<dir>/d\u2028 \r\n")},
        {"d/settings.json", settings(kKey)},
        {"h/QOV Studio/settings.json", settings(kUpperKey)}},
       kKey},
      {"relative dataDir",
       home,
       {{"h/.qov-studio/config.json", cfg("d")}, {"cwd/d/settings.json", settings(kKey)},
        {"h/QOV Studio/settings.json", settings(kUpperKey)}},
       kUpperKey},
      {"dataDir with a tilde",
       home,
       {{"h/.qov-studio/config.json", cfg("~/d")}, {"h/QOV Studio/settings.json", settings(kUpperKey)}},
       kUpperKey},
      {"dataDir a number",
       home,
       {{"h/.qov-studio/config.json", cfg(5)}, {"h/QOV Studio/settings.json", settings(kUpperKey)}},
       kUpperKey},
      {"dataDir only white space",
       home,
       {{"h/.qov-studio/config.json", cfg(" \u00a0 ")}, {"h/QOV Studio/settings.json", settings(kUpperKey)}},
       kUpperKey},
      {"config.json not UTF-8",
       home,
       {{"h/.qov-studio/config.json", "{\"dataDir\":\"/tmp\",\"x\":\"\xff\"}"},
        {"h/QOV Studio/settings.json", settings(kUpperKey)}},
       kUpperKey},
      {"QOV_STUDIO_CONFIG names the config",
       {"h", std::nullopt, std::nullopt, "c.json"},
       {{"c.json", cfg("<dir>/d")}, {"d/settings.json", settings(kKey)},
        {"h/.qov-studio/config.json", cfg("/nowhere")}},
       kKey},
      {"QOV_STUDIO_DATA wins over the config",
       {"h", std::nullopt, "d", "c.json"},
       {{"c.json", cfg("<dir>/e")}, {"e/settings.json", settings(kUpperKey)},
        {"d/settings.json", settings(kKey)}},
       kKey},
      {"QOV_STUDIO_DATA empty: the working folder",
       {"h", std::nullopt, "", std::nullopt},
       {{"cwd/settings.json", settings(kKey)}, {"h/QOV Studio/settings.json", settings(kUpperKey)}},
       kKey},
      {"HOME unset, USERPROFILE set",
       {std::nullopt, "u", std::nullopt, std::nullopt},
       {{"u/QOV Studio/settings.json", settings(kKey)}},
       kKey},
      {"HOME empty: relative to the working folder",
       {"", "u", std::nullopt, std::nullopt},
       {{"cwd/QOV Studio/settings.json", settings(kKey)}, {"u/QOV Studio/settings.json", settings(kUpperKey)}},
       kKey},
      {"neither HOME nor USERPROFILE",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {{"cwd/QOV Studio/settings.json", settings(kKey)}},
       kKey},
  };
  for (const auto& c : cases) EXPECT_EQ(key_for(c), c.expected) << c.what;
}

TEST_F(KeyTest, APipeOrAHugeFileIsNotRead) {
  const fs::path studio = tmp_.path() / "QOV Studio";
  fs::create_directories(studio);
  ScopedEnv home("HOME", tmp_.path().string());
  ASSERT_EQ(::mkfifo((studio / "settings.json").c_str(), 0600), 0);
  EXPECT_EQ(helper::studio_pair_key(), std::nullopt) << "no writer: reading would wait forever";
  fs::remove(studio / "settings.json");
  write_file(studio / "settings.json", settings(kKey) + std::string(2 * 1024 * 1024, ' '));
  EXPECT_EQ(helper::studio_pair_key(), std::nullopt);
}

TEST_F(KeyTest, TheCommandAnswersAtOnceWithTheKeyOrNull) {
  ScopedEnv home("HOME", tmp_.path().string());
  ScopedEnv data("QOV_STUDIO_DATA", std::nullopt);
  ScopedEnv config("QOV_STUDIO_CONFIG", std::nullopt);
  auto app = make_helper_app();
  auto none = std::make_shared<Answer>();
  helper::helper_key(make_call(app, "helper_key", none));
  EXPECT_EQ(none->now(), "resolved null");

  write_file(tmp_.path() / "QOV Studio" / "settings.json", settings(kKey));
  auto found = std::make_shared<Answer>();
  helper::helper_key(make_call(app, "helper_key", found));
  EXPECT_EQ(found->now(), "resolved \"" + kKey + "\"");
}

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    helper::keep_helper_running = false;
    helper::helper_installing = false;
  }
  std::string status() {
    auto answer = std::make_shared<Answer>();
    platform::runtime::spawn(helper::helper_status(make_call(app_, "helper_status", answer)));
    return answer->wait();
  }
  std::string node_json() {
    const auto node = helper::find_node(*app_);
    return node ? json(node->string()).dump() : "null";
  }

  TempDir tmp_;
  ScopedEnv home_{"HOME", (tmp_.path() / "home").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
  std::shared_ptr<platform::App> app_ = make_helper_app();
};

TEST_F(StatusTest, NothingAnywhere) {
  EXPECT_EQ(status(), R"(resolved {"installed":false,"installing":false,"keep":false,"legacy":false,"managed":false,"node":)" +
                          node_json() + R"(,"running":null})");
}

TEST_F(StatusTest, ACompanionStartedElsewhereIsRunningButNotManaged) {
  auto standin = run_standin(4490);
  install_standin(tmp_.path() / "data");
  fs::create_directories(tmp_.path() / "home" / ".qov-helper" / "helper" / "index.mjs");  // a folder counts
  helper::keep_helper_running = true;
  helper::helper_installing = true;
  EXPECT_EQ(status(), R"(resolved {"installed":true,"installing":true,"keep":true,"legacy":true,"managed":false,"node":)" +
                          node_json() + R"(,"running":{"port":4490,"version":"0.0.0-test"}})");
}

TEST_F(StatusTest, VersionIsCopiedWhateverItsType) {
  {
    FixedAnswerServer server(4489, FixedAnswerServer::reply(200, R"({"version":[1,{"b":2}],"app":"qov-helper"})"));
    EXPECT_NE(status().find(R"("running":{"port":4489,"version":[1,{"b":2}]})"), std::string::npos);
  }
  {
    FixedAnswerServer server(4489, FixedAnswerServer::reply(200, R"({"version":7,"app":"qov-helper"})"));
    EXPECT_NE(status().find(R"("running":{"port":4489,"version":7})"), std::string::npos);
  }
  {
    FixedAnswerServer server(4489, FixedAnswerServer::reply(200, R"({"app":"qov-helper"})"));
    EXPECT_NE(status().find(R"("running":{"port":4489,"version":null})"), std::string::npos);
  }
  {
    FixedAnswerServer server(4489, FixedAnswerServer::reply(200, R"({"app":"qov","version":"9"})"));
    EXPECT_NE(status().find(R"("running":null)"), std::string::npos);
  }
}

TEST_F(StatusTest, ManagedAndLegacyRules) {
  {
    auto& proc = helper::helper_proc_state(*app_);
    std::lock_guard guard(proc.lock);
    proc.child = helper::ChildHandle{getpid(), std::nullopt};
  }
  const fs::path legacy = tmp_.path() / "home" / ".qov-helper" / "helper" / "index.mjs";
  fs::create_directories(legacy.parent_path());
  fs::create_symlink(tmp_.path() / "nowhere", legacy);
  std::string s = status();
  EXPECT_NE(s.find(R"("legacy":false,"managed":true)"), std::string::npos) << s;

  // An empty HOME: the entry is looked for from the working folder.
  fs::create_directories(tmp_.path() / "cwd" / ".qov-helper" / "helper");
  write_file(tmp_.path() / "cwd" / ".qov-helper" / "helper" / "index.mjs", "");
  ScopedEnv home("HOME", "");
  ScopedCwd cwd(tmp_.path() / "cwd");
  s = status();
  EXPECT_NE(s.find(R"("legacy":true)"), std::string::npos) << s;
  auto& proc = helper::helper_proc_state(*app_);
  std::lock_guard guard(proc.lock);
  proc.child.reset();
}

TEST_F(StatusTest, ANodePathThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  const fs::path bin = tmp_.path() / "bin\xff\xe2\x82";
  fs::create_directories(bin);
  write_file(bin / "node", "");
  ScopedEnv resources("QOV_RESOURCE_DIR", (tmp_.path() / "res").string());
  ScopedEnv path("PATH", bin.string());
  const std::string s = status();
  EXPECT_NE(s.find("\"node\":\"" + (tmp_.path() / "bin").string() + "\xEF\xBF\xBD\xEF\xBF\xBD/node\""),
            std::string::npos)
      << s;
}

}  // namespace
}  // namespace qov::test
