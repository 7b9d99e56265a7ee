// helper_http from a page in the real web view, to a real stand-in companion: the
// bridge script's headers and raw body, the grants, the dispatcher, the exchange
// and the frame as the page's ArrayBuffer.

#include "forward_support.h"
#include "page_harness.h"

namespace qov::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title></head>
<body><script>
  // Calls helper_http and takes the frame apart.
  window.forward = async (body, headers) => {
    try {
      const buf = await window.__QOV_SHELL__.invoke("helper_http", body, {headers});
      const n = new DataView(buf).getUint32(0);
      const head = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 4, n)));
      return {head, body: new Uint8Array(buf, 4 + n), size: buf.byteLength, isBuffer: buf instanceof ArrayBuffer};
    } catch (e) {
      return {rejected: e instanceof Error ? e.message : e};
    }
  };
</script></body></html>)";

constexpr int kMisbehavingPort = 4492;

int held_connections() { return qov::test::held_connections(kMisbehavingPort); }

// Starts `count` forwards to the misbehaving companion's `path` and returns without
// waiting for them.
std::string start_forwards(int count, const std::string& path) {
  return "for (let i = 0; i < " + std::to_string(count) + "; i++) window.forward(null, {\"x-qovh-url\": " +
         "\"http://127.0.0.1:" + std::to_string(kMisbehavingPort) + path + "\"}); return true;";
}

class ForwardFromPage : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_ = std::make_unique<Standin>(4491);
    ASSERT_TRUE(standin_->ready());
    harness_ = std::make_unique<PageHarness>("/forward.html",
                                             std::vector<std::pair<std::string, std::string>>{{"/forward.html", kPage}});
    ASSERT_TRUE(harness_->wait_loaded());
  }
  // Reloads the page and waits, on the main loop, until the companion holds `held`
  // connections; false when it still holds others after the limit.
  bool reload_until_held(int held) {
    webkit_web_view_reload(harness_->view());
    return spin_until([&] { return held_connections() == held; }, 5s);
  }

  std::unique_ptr<Standin> standin_;
  std::unique_ptr<PageHarness> harness_;
};

TEST_F(ForwardFromPage, RawBodyAndHeadersReachTheCompanionAndTheFrameComesBack) {
  const json answer = harness_->run(R"(
    const sent = new Uint8Array([0, 1, 2, 250, 255]);
    const r = await window.forward(sent, {"x-qovh-url": "http://127.0.0.1:4491/echo?from=page",
                                          "x-qovh-method": "PUT",
                                          "x-qovh-headers": JSON.stringify({"x-from": "page", "origin": "https://a.example"})});
    if (r.rejected !== undefined) return r;
    const echo = JSON.parse(new TextDecoder().decode(r.body));
    return {isBuffer: r.isBuffer, status: r.head.status, allow: r.head.headers["access-control-allow-origin"],
            type: r.head.headers["content-type"], method: echo.method, url: echo.url, body: echo.body,
            from: echo.headers["x-from"], leaked: Object.keys(echo.headers).filter((k) => k.startsWith("qov-") || k.startsWith("x-qovh"))};)");
  EXPECT_EQ(answer, json({{"isBuffer", true},
                          {"status", 200},
                          {"allow", "https://a.example"},
                          {"type", "application/json"},
                          {"method", "PUT"},
                          {"url", "/echo?from=page"},
                          {"body", "AAEC+v8="},
                          {"from", "page"},
                          {"leaked", json::array()}}));
  EXPECT_EQ(harness_->commands(), std::vector<std::string>{"helper_http"});
}

TEST_F(ForwardFromPage, JsonBodiesRefusalsAndRejectionsAsThePageSeesThem) {
  const json answer = harness_->run(R"(
    const url = "http://127.0.0.1:4491/echo";
    const json = await window.forward({b: 1, a: "é"}, {"x-qovh-url": url, "x-qovh-method": "POST"});
    const nothing = await window.forward(null, {"x-qovh-url": url, "x-qovh-method": "POST"});
    const refused = await window.forward(null, {"x-qovh-url": "http://localhost:4491/echo"});
    const lost = await window.forward(null, {"x-qovh-url": "http://127.0.0.1:4496/echo"});
    const text = (r) => new TextDecoder().decode(r.body);
    return {
      json: atob(JSON.parse(text(json)).body), nothing: JSON.parse(text(nothing)).length,
      refused: [refused.head.status, refused.size, text(refused)],
      lost: [lost.head.status, text(lost).startsWith("Mất kết nối QOV Helper: ")],
      missing: (await window.forward(null, {})).rejected,
      empty: (await window.forward(null, {"x-qovh-url": ""})).rejected,
      method: (await window.forward(null, {"x-qovh-url": url, "x-qovh-method": ""})).rejected,
      port: (await window.forward(null, {"x-qovh-url": "http://127.0.0.1:99999/"})).rejected,
    };)");
  // atob gives the UTF-8 bytes one per character: "é" is C3 A9.
  EXPECT_EQ(answer, json({{"json", "{\"a\":\"\xc3\x83\xc2\xa9\",\"b\":1}"},
                          {"nothing", 0},
                          {"refused", {403, 135, "Chỉ chuyển tiếp tới QOV Helper (127.0.0.1:4488–4496)"}},
                          {"lost", {502, true}},
                          {"missing", "thiếu x-qovh-url"},
                          {"empty", "empty string"},
                          {"method", "invalid HTTP method"},
                          {"port", "invalid port"}}));
}

TEST_F(ForwardFromPage, SeveralMegabytesBothWaysIntact) {
  const json answer = harness_->run(R"(
    const n = 6 * 1024 * 1024 + 3;
    const up = new Uint8Array(n);
    for (let i = 0; i < n; i++) up[i] = (i * 7) & 255;
    const digest = Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", up)))
                     .map((b) => b.toString(16).padStart(2, "0")).join("");
    const sunk = await window.forward(up, {"x-qovh-url": "http://127.0.0.1:4491/sink", "x-qovh-method": "POST"});
    const got = JSON.parse(new TextDecoder().decode(sunk.body));
    const down = await window.forward(null, {"x-qovh-url": "http://127.0.0.1:4491/bytes?n=" + n});
    let wrong = 0;
    for (let i = 0; i < down.body.length; i++) if (down.body[i] !== i % 251) wrong++;
    return {upLength: got.length, upSame: got.sha256 === digest, downLength: down.body.length, wrong};)",
                                    120s);
  EXPECT_EQ(answer, json({{"upLength", 6 * 1024 * 1024 + 3},
                          {"upSame", true},
                          {"downLength", 6 * 1024 * 1024 + 3},
                          {"wrong", 0}}));
}

// The body reaches the page while it arrives: an answer that breaks off after its
// head has gone out must fail the page's call, never resolve with a part.
TEST_F(ForwardFromPage, AnAnswerThatBreaksOffRejectsThePagesCall) {
  Standin misbehaving(4492, {}, "misbehaving-companion.mjs");
  ASSERT_TRUE(misbehaving.ready());
  const json answer = harness_->run(R"(
    const at = (path) => window.forward(null, {"x-qovh-url": "http://127.0.0.1:4492" + path});
    const cut = await at("/cut-off");
    const chunk = await at("/broken-chunk");
    const over = await at("/over-cap");
    const chunked = await window.forward(null, {"x-qovh-url": "http://127.0.0.1:4491/bytes?n=3000001&chunked=1"});
    let wrong = 0;
    for (let i = 0; i < chunked.body.length; i++) if (chunked.body[i] !== i % 251) wrong++;
    return {cut: cut.rejected ?? "resolved", chunk: chunk.rejected ?? "resolved",
            over: [over.head?.status, new TextDecoder().decode(over.body ?? new Uint8Array())],
            chunked: [chunked.head?.status, chunked.body?.length, wrong]};)",
                                    60s);
  // The engine tells a page only that the load failed, whatever the stream's error
  // said; what matters is that the call fails.
  EXPECT_EQ(answer["cut"], "Load failed") << answer.dump();
  EXPECT_EQ(answer["chunk"], "Load failed") << answer.dump();
  EXPECT_EQ(answer["over"], json({502, "Lỗi chuyển tiếp"}));
  EXPECT_EQ(answer["chunked"], json({200, 3000001, 0}));
}


// A page's forwards end with the page: those still waiting for the companion's head,
// and one whose streamed answer the page was reading while the companion idles.
TEST_F(ForwardFromPage, AReloadEndsThePagesForwardsBeforeAndAfterTheHead) {
  Standin misbehaving(kMisbehavingPort, {}, "misbehaving-companion.mjs");
  ASSERT_TRUE(misbehaving.ready());
  for (const auto& [count, path] : {std::pair{20, "/silent"}, std::pair{1, "/idle-body"}}) {
    ASSERT_EQ(harness_->run(start_forwards(count, path)), json(true)) << path;
    ASSERT_TRUE(spin_until([&] { return held_connections() == count; }, 10s)) << path;
    // While the page stays, so do its forwards.
    spin_until([] { return false; }, 1s);
    EXPECT_EQ(held_connections(), count) << path;
    EXPECT_TRUE(reload_until_held(0)) << path << ": " << held_connections() << " connections stayed open";
    ASSERT_TRUE(harness_->wait_loaded());
  }
}

// Forwards that filled every connection, and more waiting for one, end with their
// page: the next page's forward gets a connection at once.
TEST_F(ForwardFromPage, AfterAReloadTheNextPagesForwardIsNotHeldUp) {
  Standin misbehaving(kMisbehavingPort, {}, "misbehaving-companion.mjs");
  ASSERT_TRUE(misbehaving.ready());
  ASSERT_EQ(harness_->run(start_forwards(300, "/silent")), json(true));
  ASSERT_TRUE(spin_until([] { return held_connections() == 256; }, 20s)) << held_connections();
  EXPECT_TRUE(reload_until_held(0)) << held_connections() << " connections stayed open";
  ASSERT_TRUE(harness_->wait_loaded());
  const json answer = harness_->run(R"(
    const r = await window.forward(null, {"x-qovh-url": "http://127.0.0.1:4491/cookies"});
    return r.rejected ?? [r.head.status, new TextDecoder().decode(r.body)];)",
                                    10s);
  EXPECT_EQ(answer, json({200, "cookies"}));
  // The ones that waited for a connection never took one.
  EXPECT_EQ(held_connections(), 0);
}

}  // namespace
}  // namespace qov::test
