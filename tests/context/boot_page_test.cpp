// Fixed texts and hooks of the boot page's source. Cheap checks that catch an
// accidental edit; the page's behaviour is tested in a real web view.

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

std::string boot_page() {
  // The page is read from the source tree, before the build replaces the site placeholder.
  const std::string path = std::string(QOV_SOURCE_DIR) + "/offline/index.html";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  // The search restarts one byte past each hit, so overlapping occurrences are all counted.
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

class BootPage : public ::testing::Test {
 protected:
  // Each TEST_F builds a new fixture, so the file is read again for every test.
  const std::string page = boot_page();
  // Exactly one occurrence is required: a missing or duplicated text both fail.
  void expect_once(std::string_view needle) const { EXPECT_EQ(count(page, needle), 1U) << needle; }
};

TEST_F(BootPage, Document) {
  expect_once("<!doctype html>");
  expect_once("<html lang=\"vi\">");
  expect_once("<meta charset=\"utf-8\">");
  expect_once("<title>QOV Connect</title>");
  expect_once("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, viewport-fit=cover\">");
  expect_once("<meta name=\"color-scheme\" content=\"light dark\">");
}

TEST_F(BootPage, ElementsAndTexts) {
  expect_once("<img src=\"icon.png\" alt=\"QOV\"");
  expect_once("<div id=\"loading\">");
  expect_once("aria-label=\"Đang mở\"");
  expect_once("<section id=\"offline\" hidden>");
  expect_once("<h1>Chưa có kết nối mạng</h1>");
  expect_once(
      "<p>QOV Connect cần mạng để tải dự án, tin tức và công việc. Kiểm tra Wi-Fi hoặc dữ liệu di động rồi "
      "thử "
      "lại.</p>");
  expect_once("<button id=\"retry\" type=\"button\">Thử lại</button>");
}

TEST_F(BootPage, LoadsNothingElse) {
  // Exactly one script and one style block, and no link tags, so the page pulls in no external
  // files.
  EXPECT_EQ(count(page, "<script"), 1U);
  EXPECT_EQ(count(page, "<style"), 1U);
  EXPECT_EQ(count(page, "<link"), 0U);
  EXPECT_EQ(count(page, "src=\""), 1U);  // the logo only
}

TEST_F(BootPage, Look) {
  expect_once("--bg:#0f3b40");
  expect_once("--muted:rgba(255,255,255,.72)");
  expect_once("[hidden]{display:none!important}");
  expect_once("animation:spin .9s linear infinite");
}

TEST_F(BootPage, Script) {
  expect_once("\"use strict\";");
  // The source keeps the placeholder; the asset table tests check that the embedded copy has it
  // replaced.
  expect_once("var SITE = \"__QOV_SITE_BASE_URL__\";");
  expect_once("REACH_TIMEOUT_MS = 12000;");
  expect_once("TAP_RACE_MS = 800;");
  expect_once("TAP_GRACE_MS = 200;");
  // The page asks the app for its start address through this command.
  expect_once("invoke(\"start_url\")");
  expect_once("\"notifications\", \"notificationClicked\"");
  expect_once("\"plugin:notifications|set_click_listener_active\", { active: true }");
  expect_once("mode: \"no-cors\", cache: \"no-store\"");
  expect_once("addEventListener(\"online\"");
}

}  // namespace
