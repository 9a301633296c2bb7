#include <gtest/gtest.h>

#include "config/assets.hpp"
#include "core/crypto.hpp"

namespace velamark {
namespace {

TEST(EmbeddedAssets, ScriptHashMatchesTheServedScript) {
  const EmbeddedAsset* script = nullptr;
  for (const auto& asset : embedded_assets()) {
    if (asset.content_type == "text/javascript")
      script = &asset;
  }
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(page_script_hash(), "'sha256-" + base64_encode(sha256(script->bytes)) + "'");
  ASSERT_NE(find_asset("/index.html"), nullptr);
  EXPECT_EQ(find_asset("/index.html")->content_type, "text/html");
  EXPECT_EQ(find_asset("/nope.html"), nullptr);
}

}  // namespace
}  // namespace velamark
