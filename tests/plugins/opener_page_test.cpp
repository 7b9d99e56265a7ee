// The opener from a page: which URLs reach the desktop's default handler, the
// link-click script, and showing a file. A recorder program, set as the default
// handler in a temporary home, writes down every URL it is given.

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "bus_calls.h"
#include "plugin_page.h"
#include "private_bus.h"
#include "waiting.h"

namespace qov::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kLinkPage = R"~(<!doctype html><html><head><meta charset="utf-8"><title>t</title>
<style>a { display: block; height: 40px; }</style></head><body>
<a id="blank" href="https://example.test/blank?q=1" target="_blank">blank</a>
<a id="ctrl" href="https://example.test/ctrl">ctrl</a>
<a id="alt" href="https://example.test/alt" target="_blank">alt</a>
<a id="file" href="file:///etc/passwd" target="_blank">file</a>
<a id="cancelled" href="https://example.test/cancelled" target="_blank" onclick="event.preventDefault()">c</a>
<a id="mail" href="mailto:ban@example.test" target="_blank">mail</a>
</body></html>)~";

// A temporary home whose default handler for web, mail, phone and folder URLs is a
// script that appends its argument to a file.
class RecorderHome {
 public:
  RecorderHome() {
    const auto root = dir_.path();
    const auto apps = root / "data/applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "empty");
    const auto script = root / "record.sh";
    write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log().string() + "'\n");
    chmod(script.c_str(), 0755);
    write_text(apps / "qov-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                   "x-scheme-handler/tel;inode/directory;\n");
    std::string list = "[Default Applications]\n";
    for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                             "x-scheme-handler/tel", "inode/directory"}) {
      list += std::string(type) + "=qov-recorder.desktop\n";
    }
    write_text(root / "config/mimeapps.list", list);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "empty").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    // No session bus: showing a file falls back to opening its folder.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  std::filesystem::path log() const { return dir_.path() / "opened.txt"; }
  std::filesystem::path root() const { return dir_.path(); }

  std::multiset<std::string> opened() const {
    std::multiset<std::string> lines;
    std::istringstream in(read_text(log()));
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  }

  // Waits (on the GTK loop) until every URL of `expected` was recorded.
  bool wait_for(const std::multiset<std::string>& expected) {
    return spin_until(
        [&] {
          auto got = opened();
          return std::includes(got.begin(), got.end(), expected.begin(), expected.end());
        },
        30s);
  }

 private:
  TempDir dir_;
};

class OpenerPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = plugin_page(kLinkPage);
    ASSERT_TRUE(page_->wait_loaded());
  }
  json open_url(const std::string& url_js, const std::string& with_js = "undefined") {
    return page_->run("try { return {ok: await window.__QOV_SHELL__.opener.openUrl(" + url_js + ", " + with_js +
                      ")}; } catch (e) { return {rejected: String(e)}; }");
  }
  // Clicks the element with real pointer events through GTK.
  void click(const std::string& id) {
    const json box = page_->run("const r = document.getElementById(" + json(id).dump() +
                                ").getBoundingClientRect(); return {x: r.left + 5, y: r.top + 5};");
    ASSERT_TRUE(box.contains("x")) << box;
    click_at(page_->view(), box["x"].get<double>(), box["y"].get<double>());
  }

  void dispatch_click(const std::string& id, const std::string& init) {
    page_->run("document.getElementById(" + json(id).dump() +
               ").dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, button: 0}, " +
               init + "))); return null;");
  }

  RecorderHome home_;  // before the page: the environment is set before GIO reads it
  std::unique_ptr<PageHarness> page_;
};

TEST_F(OpenerPageTest, OnlyUrlsInTheScopeReachTheDefaultHandler) {
  struct Case {
    std::string url_js;
    std::optional<std::string> opened;  // what the handler is given; none: refused
  };
  const std::vector<Case> cases = {
      {R"~("mailto:ban@example.test")~", "mailto:ban@example.test"},
      {R"~("tel:+84123456789")~", "tel:+84123456789"},
      {R"~("http://example.test/a b")~", "http://example.test/a%20b"},
      {R"~("https://example.test/x?y=1#z")~", "https://example.test/x?y=1#z"},
      {R"~("HTTPS://EXAMPLE.test/upper")~", "https://example.test/upper"},
      {R"~("  https://example.test/spaced")~", "https://example.test/spaced"},
      {R"~("file:///etc/passwd")~", std::nullopt},
      {R"~("javascript:alert(1)")~", std::nullopt},
      {R"~("data:text/html,<b>x</b>")~", std::nullopt},
      {R"~("steam://run/1")~", std::nullopt},
      {R"~("ssh://example.test")~", std::nullopt},
      {R"~(" file:///etc/passwd")~", std::nullopt},
      {R"~("\u0001javascript:alert(1)")~", std::nullopt},
      {R"~("\t\njavascript:alert(1)")~", std::nullopt},
      {R"~("\u0000https://example.test/")~", "https://example.test/"},
      {R"~("java\nscript:alert(1)")~", std::nullopt},
      {R"~("https:")~", std::nullopt},
      {R"~("not a url")~", std::nullopt},
  };
  std::multiset<std::string> expected;
  for (const auto& c : cases) {
    const json answer = open_url(c.url_js);
    if (c.opened) {
      EXPECT_EQ(answer, json({{"ok", nullptr}})) << c.url_js;
      expected.insert(*c.opened);
    } else {
      ASSERT_TRUE(answer.contains("rejected")) << c.url_js << " " << answer;
      EXPECT_NE(answer["rejected"].get<std::string>().find("Not allowed to open url"), std::string::npos) << answer;
    }
  }
  ASSERT_TRUE(home_.wait_for(expected));
  EXPECT_EQ(home_.opened(), expected);
}

TEST_F(OpenerPageTest, NamingAProgramIsRefused) {
  EXPECT_EQ(open_url(R"("https://example.test/with")", R"("firefox")"),
            json({{"rejected", "opening with a named program is not allowed: firefox"}}));
  EXPECT_EQ(open_url(R"("https://example.test/sentinel")", "null"), json({{"ok", nullptr}}));
  ASSERT_TRUE(home_.wait_for({"https://example.test/sentinel"}));
  EXPECT_EQ(home_.opened(), std::multiset<std::string>{"https://example.test/sentinel"});
}

TEST_F(OpenerPageTest, MalformedArgumentsGetTheFrameworkTexts) {
  EXPECT_EQ(page_->invoke("plugin:opener|open_url", "{}"),
            json({{"rejected", "invalid args `url` for command `open_url`: command open_url missing required key url"}}));
  EXPECT_EQ(page_->invoke("plugin:opener|open_url", "{url: 5}"),
            json({{"rejected", "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"}}));
}

TEST_F(OpenerPageTest, LinkClicksThatWouldOpenANewWindowGoToTheBrowser) {
  click("blank");  // a real pointer click
  dispatch_click("ctrl", "{ctrlKey: true}");
  dispatch_click("mail", "{}");
  dispatch_click("alt", "{altKey: true}");
  dispatch_click("file", "{}");
  dispatch_click("cancelled", "{}");
  dispatch_click("blank", "{button: 1}");
  // A sentinel after the clicks that must open nothing.
  EXPECT_EQ(open_url(R"("https://example.test/sentinel")"), json({{"ok", nullptr}}));
  const std::multiset<std::string> expected = {"https://example.test/blank?q=1", "https://example.test/ctrl",
                                               "mailto:ban@example.test", "https://example.test/sentinel"};
  ASSERT_TRUE(home_.wait_for(expected));
  EXPECT_EQ(home_.opened(), expected);
  // The page stayed where it was.
  EXPECT_EQ(page_->run("return location.pathname;"), "/test.html");
}

TEST_F(OpenerPageTest, RevealWithoutAFileManagerOpensTheFolder) {
  const auto folder = home_.root() / "shown";
  std::filesystem::create_directories(folder);
  write_text(folder / "report.txt", "x");
  const json answer = page_->run("try { return {ok: await window.__QOV_SHELL__.opener.revealItemInDir(" +
                                 json((folder / "report.txt").string()).dump() +
                                 ")}; } catch (e) { return {rejected: String(e)}; }");
  EXPECT_EQ(answer, json({{"ok", nullptr}}));
  // The handler takes local files by path.
  ASSERT_TRUE(home_.wait_for({folder.string()})) << read_text(home_.log());

  const json missing = page_->run(
      "try { return {ok: await window.__QOV_SHELL__.opener.revealItemInDir('/no/such/file')}; } "
      "catch (e) { return {rejected: String(e)}; }");
  EXPECT_EQ(missing, json({{"rejected", "cannot show /no/such/file: No such file or directory (os error 2)"}}));
}

// A file manager on a bus of the test's own that writes down what it was asked to show.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) : connection_(connect_to_bus(address)) {
    if (!connection_) return;
    static const char kXml[] =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/FileManager1", info_->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    platform::VariantPtr owned(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr));
    named_ = owned != nullptr;
  }
  ~FakeFileManager() {
    if (info_) g_dbus_node_info_unref(info_);
  }
  bool ready() const { return named_; }
  std::vector<std::string> shown;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                      GDBusMethodInvocation* invocation, gpointer self) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(args, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_loop(uris, "&s", &uri)) static_cast<FakeFileManager*>(self)->shown.emplace_back(uri);
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  platform::GObjectPtr<GDBusConnection> connection_;
  GDBusNodeInfo* info_ = nullptr;
  bool named_ = false;
};

TEST(OpenerRevealTest, TheFileManagerShowsTheItem) {
  RecorderHome home;
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  FakeFileManager manager(bus.address());
  ASSERT_TRUE(manager.ready());
  auto page = plugin_page(kPlainPage);
  ASSERT_TRUE(page->wait_loaded());
  const auto file = home.root() / "báo cáo.txt";
  write_text(file, "x");
  const json answer = page->run("try { return {ok: await window.__QOV_SHELL__.opener.revealItemInDir(" +
                                json(file.string()).dump() + ")}; } catch (e) { return {rejected: String(e)}; }");
  EXPECT_EQ(answer, json({{"ok", nullptr}}));
  platform::GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  EXPECT_EQ(manager.shown, std::vector<std::string>{uri.get()});
  EXPECT_EQ(read_text(home.log()), "");  // no folder was opened besides
}

}  // namespace
}  // namespace qov::test
