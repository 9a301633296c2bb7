/*
 * Tests the context from `build_app_context`: product identity, version text and its parsed
 * SemanticVersion, and a content security policy built from a fixed base plus a script-src
 * carrying the embedded script's hash. It also tests the window grant, which lets only the
 * settings, review and toast pages use shell:close_window. It checks that the content type chosen
 * from each key's extension agrees with every embedded asset.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config/assets.hpp"

namespace velamark {
namespace {

TEST(AppConfig, IdentityAndPolicy) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.product_name, "Velamark");
  EXPECT_EQ(context.version_text, "0.4.1");
  EXPECT_EQ(context.version, (SemanticVersion{0, 4, 1}));
  EXPECT_EQ(context.identifier, "it.velamark.desktopapp");
  EXPECT_EQ(context.identifier.size(), 22u);
  // Pinning the length and prefix makes any edit to the base policy fail here.
  EXPECT_EQ(kContentSecurityPolicy.size(), 113u);
  EXPECT_TRUE(kContentSecurityPolicy.starts_with(
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "connect-src ipc: "));
  // The full policy is the base, then "; script-src 'self' ", then the hash of the bundled script.
  EXPECT_EQ(context.content_security_policy, std::string(kContentSecurityPolicy) +
                                                 "; script-src 'self' " +
                                                 std::string(page_script_hash()));
}

// The grant the shell applies (its page bridge test shows it applied).
TEST(AppConfig, PagesMayOnlyCloseTheirWindowThroughTheShell) {
  const AppContext context = build_app_context();
  // Each named window may close itself but not open a URL. An unknown window is refused even
  // close_window.
  for (auto window : {"settings", "review", "toast"}) {
    EXPECT_TRUE(shell_command_granted(context.grant, window, "shell:close_window")) << window;
    EXPECT_FALSE(shell_command_granted(context.grant, window, "shell:open_url")) << window;
  }
  EXPECT_FALSE(shell_command_granted(context.grant, "other", "shell:close_window"));
}

TEST(AppConfig, ContentTypesByExtensionMatchTheAssets) {
  EXPECT_EQ(content_type_for_key("/index.html"), "text/html");
  EXPECT_EQ(content_type_for_key("/assets/index-dZ1rP99V.css"), "text/css");
  EXPECT_EQ(content_type_for_key("/assets/index-BiOqkJjQ.js"), "text/javascript");
  EXPECT_EQ(content_type_for_key("/icon.svg"), "image/svg+xml");
  // The type recorded with every embedded asset must agree with the rule chosen by extension.
  for (const auto& asset : embedded_assets())
    EXPECT_EQ(asset.content_type, content_type_for_key(asset.key)) << asset.key;
}

}  // namespace
}  // namespace velamark
