// The application context record as the shell is built from it.

#include <gtest/gtest.h>

#include "app_context.h"
#include "config.h"

namespace qov::context {
namespace {

TEST(AppContext, PluginConfigurationIsWrittenInByteOrder) {
  const AppContext ctx = app_context(embedded_asset_table());
  // nlohmann::json objects keep their keys sorted by default, so dump() places deep-link before
  // updater and appLink before scheme. The update URL and key are spliced in from config.
  EXPECT_EQ(ctx.config.plugins.dump(),
            std::string(R"({"deep-link":{"desktop":{"schemes":["qov"]},"mobile":[{"appLink":false,"scheme":["qov"]}]},)") +
                R"("updater":{"endpoints":[")" + std::string(config::kUpdateManifestUrl) + R"("],"pubkey":")" +
                std::string(config::kUpdatePubkey) + R"("}})");
  // The key's length is fixed as well, so a shortened or padded value fails here.
  EXPECT_EQ(config::kUpdatePubkey.size(), 152u);
}

TEST(AppContext, CarriesIdentityAndTheFixedTables) {
  const AppContext ctx = app_context(embedded_asset_table());
  EXPECT_EQ(ctx.config.product_name, "QOV Connect");
  EXPECT_EQ(ctx.config.identifier, "com.vantoria.connect");
  EXPECT_EQ(ctx.config.frontend_dist, "../offline");
  EXPECT_EQ(ctx.config.bundle_icons[0], "icons/32x32.png");
  EXPECT_EQ(ctx.config.bundle_icons[4], "icons/icon.ico");
  // The version is compared as a whole SemVer value, so major, minor and patch must all match.
  EXPECT_EQ(ctx.package_info.version, (SemVer{0, 3, 4}));
  EXPECT_EQ(ctx.package_info.crate_name, "qov-connect");
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 4096u);
  // The record refers to the compiled-in pixels; it does not copy them.
  EXPECT_EQ(ctx.default_window_icon->rgba.data(), default_window_icon().rgba.data());
  EXPECT_EQ(ctx.page_scripts.size(), 8u);
  ASSERT_TRUE(ctx.authority);
  // The record's authority has the same 122 names as the compiled-in table.
  EXPECT_EQ(ctx.authority->command_names().size(), 122u);
}

TEST(AppContext, TheContextThreadHandsTheRecordBack) {
  std::optional<AppContext> result;
  // The thread's body runs directly on the test thread and hands its record back through the
  // optional.
  app_context_thread_main(embedded_asset_table(), result);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->assets.get("/index.html").has_value());
}

}  // namespace
}  // namespace qov::context
