// The navigation guard in the real web view: pages "on the site" come from a
// loopback stand-in for the web (a proxy that answers every host itself), the
// guard is the shell's own with its compiled-in hosts, and the system's opener is
// replaced by a recorder.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/builder.h"
#include "app_context.h"
#include "child_process.h"
#include "config.h"
#include "environment.h"
#include "lib/deep_links.h"
#include "lib/navigation.h"
#include "lib/records.h"
#include "lib/window_handlers.h"
#include "page_harness.h"
#include "shell_schemes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSite(qov::config::kSiteBaseUrl);  // https://<site domain>/
const std::string kApp(qov::config::kAppBaseUrl);    // https://app.<site domain>/
const std::string kOutside = "https://outside.test/";

// Tells the parent page which frame loaded.
std::string frame_page(const std::string& name) {
  return "<!doctype html><p>" + name + "</p><script>parent.postMessage('" + name + "', '*');</script>";
}

std::string node_program() {
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return "/usr/bin/node";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class NavigationGuard : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qov-guard-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    last_start_ = dir_ / "data" / "last-start.txt";
    fs::create_directories(last_start_.parent_path());
    std::ofstream(last_start_) << "site";

    const std::string frames = "<!doctype html><script>window.seen = []; "
                               "addEventListener('message', e => seen.push(e.data));</script>"
                               "<iframe src='" + kOutside + "frame.html'></iframe>"
                               "<iframe src='" + kApp + "frame.html'></iframe>"
                               "<iframe src='mailto:someone@outside.test'></iframe>"
                               "<iframe src='file:///etc/passwd'></iframe>";
    const nlohmann::json pages = {
        {kSite + "frames.html", frames},
        {kSite + "plain.html", "<!doctype html><p>site</p>"},
        {kApp + "frame.html", frame_page("app-frame")},
        {kApp + "inbox", "<!doctype html><p>inbox</p>"},
        {kOutside + "frame.html", frame_page("outside-frame")},
        {kOutside + "page.html", "<!doctype html><p>outside</p>"},
        // Pages that leave for the outside by themselves, without the user.
        {kSite + "timer.html", "<!doctype html><script>let i = 0; (function next() {"
                               " if (i === 8) { window.done = true; return; }"
                               " location.href = '" + kOutside + "timer-' + i++; setTimeout(next, 100); })();"
                               "</script>"},
        {kSite + "refresh.html", "<!doctype html><meta http-equiv='refresh' content='0; url=" + kOutside +
                                     "refreshed'><p>refresh</p>"},
        {kSite + "form.html", "<!doctype html><form action='" + kOutside + "form' method='post'>"
                              "<input name='a' value='1'></form><script>document.forms[0].submit();</script>"},
        // A link that fills the top left corner of the window, for a real click.
        {kSite + "link.html", "<!doctype html><body style='margin:0'><a href='" + kOutside + "clicked' "
                              "style='display:block;width:300px;height:200px'>out</a>"},
    };
    std::ofstream(dir_ / "pages.json") << pages.dump();
    qov::test::ChildOptions standin;
    standin.argv = {node_program(), std::string(QOV_SOURCE_DIR) + "/tests/fixtures/web-standin.mjs",
                    (dir_ / "pages.json").string(), (dir_ / "requests.log").string()};
    standin.env = qov::test::environment_with({});
    standin.pipe_stdout = true;
    standin_ = std::make_unique<qov::test::ChildProcess>(standin);
    const auto line = standin_->read_line(30s);
    ASSERT_TRUE(line && line->starts_with("listening ")) << line.value_or("(nothing)");
    proxy_ = "http://127.0.0.1:" + line->substr(10);
  }

  void TearDown() override {
    window_.reset();
    standin_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The application with the shell's records and a main window under the shell's
  // guard, first on `url`; the web view goes through the stand-in.
  void open(const std::string& url) {
    qov::platform::AppBuilder builder;
    builder.invoke_handler([](qov::platform::Call& call) { return qov::shell::dispatch_command(call); });
    // A quiet embedded page stands in for the boot page, which would go on by itself.
    auto assets = qov::context::embedded_asset_table();
    boot_ = qov::test::brotli("<!doctype html><p>starting</p>");
    assets.files[kBootKey] = std::span<const std::uint8_t>(boot_);
    auto built = builder.build(qov::context::app_context(std::move(assets)));
    ASSERT_TRUE(built.has_value()) << built.error();
    app_ = *built;
    app_->manage(std::make_shared<qov::shell::LastStart>(qov::shell::LastStart{last_start_}));
    app_->manage(std::make_shared<qov::shell::PendingDeep>());

    qov::platform::WindowOptions options;
    options.label = std::string(qov::shell::kMainWindowLabel);
    options.url = "about:blank";
    options.on_navigation = [this](const qov::url::Url& target, bool user_gesture) {
      if (!qov::shell::navigation_allowed(target)) {
        std::lock_guard lock(mutex_);
        refused_.push_back({target.href(), user_gesture});
      }
      return qov::shell::on_navigation(*app_, target, user_gesture, hand_over_);
    };
    options.navigation_allowed = qov::shell::navigation_allowed;
    options.refused_document_rules = qov::shell::refused_document_rules();
    auto window = app_->create_window(std::move(options));
    ASSERT_TRUE(window.has_value()) << window.error();
    window_ = *window;

    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view());
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy_.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
    webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    ASSERT_TRUE(wait_loaded());
    qov::shell::page_reached.store(false);  // about:blank was only the window's first document
    load(url);
  }

  WebKitWebView* view() { return window_->web_view(); }

  bool wait_loaded() {
    return qov::test::spin_until([this] { return !webkit_web_view_is_loading(view()); }, 60s);
  }

  void load(const std::string& url) {
    webkit_web_view_load_uri(view(), url.c_str());
    ASSERT_TRUE(wait_loaded());
    ASSERT_EQ(uri(), url);
  }

  std::string uri() {
    const char* text = webkit_web_view_get_uri(view());
    return text ? text : "";
  }

  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  struct Refused {
    std::string url;
    bool user_gesture;
    bool operator==(const Refused&) const = default;
  };

  // The refused addresses the guard was asked about, with who started each.
  std::vector<Refused> refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }

  bool guard_saw(const std::string& url) {
    return std::ranges::any_of(refused(), [&](const Refused& r) { return r.url == url; });
  }

  std::vector<std::string> requests() {
    std::vector<std::string> lines;
    std::istringstream in(read_text(dir_ / "requests.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool requested(const std::string& url) {
    const auto lines = requests();
    return std::ranges::find(lines, url) != lines.end();
  }

  bool requested_host(const std::string& prefix) {
    return std::ranges::any_of(requests(), [&](const std::string& line) { return line.starts_with(prefix); });
  }

  // Runs script in the page (fire and forget) and lets the loop turn until done().
  bool run_until(const std::string& script, const std::function<bool()>& done) {
    webkit_web_view_evaluate_javascript(view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return qov::test::spin_until(done, 60s);
  }

  // Lets the loop turn a while; for things that must not happen.
  void settle(std::chrono::milliseconds how_long = 1500ms) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    qov::test::spin_until([&] { return std::chrono::steady_clock::now() > until; }, how_long + 1s);
    ASSERT_TRUE(wait_loaded());
  }

  nlohmann::json evaluate(const std::string& expression) {
    nlohmann::json result;
    bool done = false;
    struct Out {
      nlohmann::json* result;
      bool* done;
    } out{&result, &done};
    webkit_web_view_evaluate_javascript(
        view(), expression.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
          if (value) {
            char* json = jsc_value_to_json(value, 0);
            *o->result = json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
            g_free(json);
            g_object_unref(value);
          }
          *o->done = true;
        },
        &out);
    qov::test::spin_until([&] { return done; }, 60s);
    return result;
  }

  static constexpr const char* kBootKey = "/quiet-boot.html";
  std::vector<std::uint8_t> boot_;
  fs::path dir_;
  fs::path last_start_;
  std::string proxy_;
  std::unique_ptr<qov::test::ChildProcess> standin_;
  std::shared_ptr<qov::platform::App> app_;
  std::shared_ptr<qov::platform::WebviewWindow> window_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<Refused> refused_;
  // Time stands still for the guard: a page gets one unprompted hand-over in all.
  qov::shell::RefusedUrlHandOver hand_over_{
      [this](const std::string& text) {
        std::lock_guard lock(mutex_);
        opened_.push_back(text);
      },
      [start = qov::shell::RefusedUrlHandOver::Clock::now()] { return start; }};
};

// A site page that embeds an outside frame, a frame of the web application and
// frames on other schemes: the outside frame is refused without a word and never
// requested, nothing is handed on, the application's frame loads, and no frame
// counts as the page the user is on.
TEST_F(NavigationGuard, FramesAreHeldToTheRulesSilently) {
  open(kSite + "frames.html");
  ASSERT_TRUE(qov::test::spin_until([&] { return requested(kApp + "frame.html"); }, 60s));
  ASSERT_TRUE(qov::test::spin_until(
      [&] { return evaluate("seen").dump() == R"(["app-frame"])"; }, 60s))
      << evaluate("seen").dump();
  settle();

  EXPECT_EQ(evaluate("seen").dump(), R"(["app-frame"])");
  EXPECT_FALSE(requested_host(kOutside)) << read_text(dir_ / "requests.log");
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(read_text(last_start_), "site");
  EXPECT_TRUE(qov::shell::page_reached.load());
  EXPECT_EQ(uri(), kSite + "frames.html");

  // The application's frame navigating itself away is refused the same way.
  ASSERT_TRUE(run_until("frames[1].location.href = '" + kOutside + "page.html'", [] { return true; }));
  settle();
  EXPECT_FALSE(requested_host(kOutside));
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(read_text(last_start_), "site");
}

// The main frame keeps the guard's behaviour: refused addresses in the opener's
// scope are handed on (and never requested), others are cancelled without a word,
// allowed ones load and are remembered.
TEST_F(NavigationGuard, TheMainFrameHandsRefusedAddressesOn) {
  open(kSite + "plain.html");
  EXPECT_EQ(read_text(last_start_), "site");

  ASSERT_TRUE(run_until("location.href = '" + kOutside + "page.html'", [&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), std::vector<std::string>{kOutside + "page.html"});
  ASSERT_TRUE(run_until("location.href = 'mailto:someone@outside.test'", [&] { return opened().size() == 2; }));
  EXPECT_EQ(opened().back(), "mailto:someone@outside.test");
  ASSERT_TRUE(run_until("location.href = 'tel:+84281234567'", [&] { return opened().size() == 3; }));
  EXPECT_EQ(opened().back(), "tel:+84281234567");
  ASSERT_TRUE(run_until("location.href = 'file:///etc/passwd'", [] { return true; }));
  settle();
  EXPECT_EQ(opened().size(), 3U);
  EXPECT_EQ(uri(), kSite + "plain.html");
  EXPECT_FALSE(requested_host(kOutside));

  ASSERT_TRUE(run_until("location.href = '" + kApp + "inbox'", [&] { return uri() == kApp + "inbox"; }));
  ASSERT_TRUE(wait_loaded());
  EXPECT_EQ(read_text(last_start_), "app");
}

// Nothing of the shell is served over plain http on the asset host: a page there,
// whoever serves it, is refused, never requested and not handed on.
TEST_F(NavigationGuard, TheAssetHostOverHttpIsRefused) {
  open(kSite + "plain.html");
  const std::string local = "http://" + std::string(qov::context::kAssetHttpHost) + ":4999/index.html";
  ASSERT_TRUE(run_until("location.href = '" + local + "'", [] { return true; }));
  settle();
  EXPECT_EQ(uri(), kSite + "plain.html");
  EXPECT_FALSE(requested_host("http://"));
  EXPECT_TRUE(opened().empty());
}

// A link that arrives after the boot page asked for its start address, while it is
// still testing whether the site can be reached, is not lost: it is followed as
// soon as the remote page is reached.
TEST_F(NavigationGuard, ALinkDuringTheReachabilityTestReachesThePage) {
  open("qov-app://localhost" + std::string(kBootKey));
  EXPECT_FALSE(qov::shell::page_reached.load());
  EXPECT_EQ(qov::shell::start_url(*app_), kSite);  // what the boot page asks first

  const auto link = qov::url::parse("qov://app/inbox");
  ASSERT_TRUE(link.has_value());
  qov::shell::route_deep_links(*app_, {*link});
  EXPECT_EQ(app_->state<qov::shell::PendingDeep>().url, kApp + "inbox");

  // The reachability test passed: the boot page opens the start address.
  webkit_web_view_load_uri(view(), kSite.c_str());
  ASSERT_TRUE(qov::test::spin_until([&] { return uri() == kApp + "inbox" && !webkit_web_view_is_loading(view()); },
                                    60s))
      << uri();
  EXPECT_TRUE(requested(kApp + "inbox"));
  EXPECT_FALSE(app_->state<qov::shell::PendingDeep>().url.has_value());
}

// Pages that leave for the outside by themselves (a timer, a refresh, a form that
// submits itself) are refused and get one hand-over in all; what the user clicks
// is still handed on.
TEST_F(NavigationGuard, APageCannotFloodTheDesktopButTheUsersClickGoesThrough) {
  open(kSite + "timer.html");
  ASSERT_TRUE(qov::test::spin_until([&] { return evaluate("window.done === true").dump() == "true"; }, 60s));
  ASSERT_TRUE(qov::test::spin_until([&] { return refused().size() >= 2; }, 60s)) << refused().size();
  settle();
  webkit_web_view_load_uri(view(), (kSite + "refresh.html").c_str());
  ASSERT_TRUE(qov::test::spin_until([&] { return guard_saw(kOutside + "refreshed"); }, 60s));
  webkit_web_view_load_uri(view(), (kSite + "form.html").c_str());
  ASSERT_TRUE(qov::test::spin_until([&] { return guard_saw(kOutside + "form"); }, 60s));
  settle();

  for (const Refused& r : refused()) EXPECT_FALSE(r.user_gesture) << r.url;
  ASSERT_EQ(opened().size(), 1U);
  EXPECT_TRUE(opened()[0].starts_with(kOutside + "timer-")) << opened()[0];
  EXPECT_FALSE(requested_host(kOutside)) << read_text(dir_ / "requests.log");

  load(kSite + "link.html");
  qov::test::click_at(view(), 20, 20);
  ASSERT_TRUE(qov::test::spin_until([&] { return opened().size() == 2; }, 60s));
  EXPECT_EQ(opened()[1], kOutside + "clicked");
  EXPECT_EQ(refused().back(), (Refused{kOutside + "clicked", true}));
  EXPECT_EQ(uri(), kSite + "link.html");
  EXPECT_FALSE(requested_host(kOutside));
}

}  // namespace
