// Lookup in the embedded page assets; the table itself is generated from the built pages.
#include "config/assets.hpp"

namespace velamark {

const EmbeddedAsset* find_asset(std::string_view key) {
  for (const auto& asset : embedded_assets()) {
    if (asset.key == key)
      return &asset;
  }
  return nullptr;
}

}  // namespace velamark
