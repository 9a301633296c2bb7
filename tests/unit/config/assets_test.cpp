/*
 * Tests the embedded asset table: four assets in fixed order, each with its key, content type and
 * non-empty bytes. It checks that `find_asset` matches keys exactly and that `page_script_hash`
 * has the form 'sha256-<base64 of the script's SHA-256>' used in a content security policy. It
 * also checks that the HTML page loads the bundled files with no inline style or script, and that
 * the icon is an SVG with a square viewBox.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/assets.hpp"
#include "core/crypto.hpp"

namespace velamark {
namespace {

TEST(EmbeddedAssets, FourAssetsInOrderWithTheirContentTypes) {
  const auto assets = embedded_assets();
  ASSERT_EQ(assets.size(), 4u);
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"/index.html", "text/html"},
      {"/assets/index-dZ1rP99V.css", "text/css"},
      {"/assets/index-BiOqkJjQ.js", "text/javascript"},
      {"/icon.svg", "image/svg+xml"},
  };
  for (std::size_t i = 0; i < assets.size(); ++i) {
    EXPECT_EQ(assets[i].key, expected[i].first);
    EXPECT_EQ(assets[i].content_type, expected[i].second);
    EXPECT_FALSE(assets[i].bytes.empty()) << assets[i].key;
    // Pointer equality holds only if embedded_assets() and find_asset refer to the same storage,
    // not to copies.
    EXPECT_EQ(find_asset(expected[i].first), &assets[i]);
  }
  EXPECT_EQ(find_asset("/nope.html"), nullptr);
  // Lookup is an exact key match: a query string or a missing leading slash finds nothing.
  EXPECT_EQ(find_asset("/index.html?view=toast"), nullptr);
  EXPECT_EQ(find_asset("index.html"), nullptr);
}

TEST(EmbeddedAssets, ScriptHashMatchesTheServedScript) {
  const EmbeddedAsset* script = find_asset("/assets/index-BiOqkJjQ.js");
  ASSERT_NE(script, nullptr);
  // The expected text is rebuilt from the served bytes, so any change to the script without a new
  // hash fails here.
  EXPECT_EQ(page_script_hash(), "'sha256-" + base64_encode(sha256(script->bytes)) + "'");
}

TEST(EmbeddedAssets, PageShellLoadsTheBundleAndHoldsNoInlineCode) {
  const std::string_view html = find_asset("/index.html")->bytes;
  EXPECT_NE(html.find("<html lang=\"it\">"), std::string_view::npos);
  EXPECT_NE(html.find("<title>Velamark</title>"), std::string_view::npos);
  EXPECT_NE(html.find("src=\"/assets/index-BiOqkJjQ.js\""), std::string_view::npos);
  EXPECT_NE(html.find("href=\"/assets/index-dZ1rP99V.css\""), std::string_view::npos);
  EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string_view::npos);
  EXPECT_EQ(html.find("<style"), std::string_view::npos);
  // The bare "<script>" matches only a script tag with no attributes. The bundle's tag has a src
  // attribute and so does not match.
  EXPECT_EQ(html.find("<script>"), std::string_view::npos);
}

TEST(EmbeddedAssets, IconIsAnSvgWithASquareViewBox) {
  const std::string_view svg = find_asset("/icon.svg")->bytes;
  // rfind with position 0 returns 0 only when the text starts with "<svg".
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("viewBox=\"0 0 1024 1024\""), std::string_view::npos);
}

}  // namespace
}  // namespace velamark
