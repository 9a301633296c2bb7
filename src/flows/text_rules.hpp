#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/clipboard_backend.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "flows/action_outcome.hpp"

namespace velamark {

inline constexpr std::size_t kMaxClipboardChars = 100'000;

// The clipboard's text, untrimmed. No text, or only Unicode white space, is `clipboard_empty`;
// more than 100,000 scalar values is `too_large` "clipboard_text".
Result<std::string> read_clipboard_text(ClipboardBackend& clipboard);

// True when `text` holds nothing but Unicode White_Space characters.
bool is_blank_text(std::string_view text);

// {"context_id", "domain", "include_entity_values": false, "language": "it", "mode": "tag",
//  "text"}: the keys in byte order of their names.
Json anonymize_body(std::string_view context_id, std::string_view domain, std::string_view text);

// {"context_id", "context_type", "text"}.
Json deanonymize_body(std::string_view context_id, std::string_view context_type,
                      std::string_view text);

// One name per element: an object's non-empty string `type`, else "UNKNOWN".
std::vector<std::string> entity_types_from_entities(const Json& entities);

// Every string element, empty ones included; other elements are skipped.
std::vector<std::string> entity_types_from_list(const Json& types);

struct ProtectCounts {
  std::uint32_t count = 0;
  TypeCounts counts;
};

// The toast's figures for an anonymisation reply: per-type counts from `entities` (or else
// `pii_types_found`), and the larger of their sum and a usable `entity_count`.
ProtectCounts count_entities(const Json& reply);

}  // namespace velamark
