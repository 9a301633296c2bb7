#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velamark {

// One page asset compiled into the binary: the path under which a page asks for it, its content
// type and its plain bytes.
struct EmbeddedAsset {
  std::string_view key;
  std::string_view content_type;
  std::string_view bytes;
};

// The pages' assets in their fixed order ("/index.html", the style sheet, the script, the icon).
std::span<const EmbeddedAsset> embedded_assets();

// The asset under `key` (the path part of a request, query and fragment removed), or null.
const EmbeddedAsset* find_asset(std::string_view key);

// "'sha256-" + base64 of the SHA-256 of the page script + "'": added to the served policy.
std::string_view page_script_hash();

}  // namespace velamark
