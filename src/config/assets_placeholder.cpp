// A minimal page until the pages' build is embedded here: it loads one module script that
// answers the bridge, so the shell can be exercised end to end.
#include <array>

#include "config/assets.hpp"

namespace velamark {

namespace {
constexpr std::string_view kIndex =
    "<!doctype html>\n<html lang=\"it\"><head><meta charset=\"utf-8\"><title>Velamark</title>"
    "<script type=\"module\" src=\"/assets/index-BiOqkJjQ.js\"></script></head>"
    "<body></body></html>\n";
constexpr std::string_view kScript =
    "window.__velamarkEvent = (name, payload) => { window.__velamarkEvents = "
    "(window.__velamarkEvents || []).concat([[name, payload]]); };\n";
// base64 of the SHA-256 of kScript.
constexpr std::string_view kScriptHash = "'sha256-BRW3+y7/nbe5ph3Cqkdi+D1IcG3pgWoQ4qdW01OQVqg='";

constexpr std::array<EmbeddedAsset, 2> kAssets = {{
    {"/index.html", "text/html", kIndex},
    {"/assets/index-BiOqkJjQ.js", "text/javascript", kScript},
}};
}  // namespace

std::span<const EmbeddedAsset> embedded_assets() {
  return kAssets;
}

const EmbeddedAsset* find_asset(std::string_view key) {
  for (const auto& asset : kAssets) {
    if (asset.key == key)
      return &asset;
  }
  return nullptr;
}

std::string_view page_script_hash() {
  return kScriptHash;
}

}  // namespace velamark
