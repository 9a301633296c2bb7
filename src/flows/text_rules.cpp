/*
 * Reads and checks the clipboard's text for the text flows, builds the JSON bodies of the
 * anonymize and deanonymize requests, and turns an anonymize reply into per-type counts and a
 * total. Blankness is judged per decoded scalar, and the size limit counts scalars rather than
 * bytes.
 */
#include "flows/text_rules.hpp"

#include <algorithm>

#include "core/utf8.hpp"

namespace velamark {

namespace {

// Decodes one scalar value of well-formed UTF-8 at `pos` and advances past it.
char32_t next_scalar(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    pos += 1;
    return lead;
  }
  // Example: "é" is C3 A9, so extra is 1, the mask keeps 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
  // The loop stops at the end of the string, so a cut-off sequence reads no further.
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t value = lead & (0x3F >> extra);
  for (int k = 1; k <= extra && pos + k < s.size(); ++k)
    value = (value << 6) | (byte(pos + k) & 0x3F);
  pos += static_cast<std::size_t>(extra) + 1;
  return value;
}

// The code points of the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// Empty text counts as blank.
bool is_blank_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_white_space(next_scalar(text, pos)))
      return false;
  }
  return true;
}

Result<std::string> read_clipboard_text(ClipboardBackend& clipboard) {
  VELAMARK_ASSIGN_OR_RETURN(std::optional<std::string> text, clipboard.read_text());
  if (!text || is_blank_text(*text))
    return AppError(ErrorCode::clipboard_empty);
  // The limit counts scalar values, so a text of multibyte characters may hold more bytes than
  // kMaxClipboardChars.
  if (utf8_scalar_count(*text) > kMaxClipboardChars) {
    return AppError(ErrorCode::too_large, "clipboard_text");
  }
  return std::move(*text);
}

Json anonymize_body(std::string_view context_id, std::string_view domain, std::string_view text) {
  Json body = Json::object();
  body["context_id"] = context_id;
  body["domain"] = domain;
  body["include_entity_values"] = false;
  body["language"] = "it";
  body["mode"] = "tag";
  body["text"] = text;
  return body;
}

Json deanonymize_body(std::string_view context_id, std::string_view context_type,
                      std::string_view text) {
  Json body = Json::object();
  body["context_id"] = context_id;
  body["context_type"] = context_type;
  body["text"] = text;
  return body;
}

std::vector<std::string> entity_types_from_entities(const Json& entities) {
  std::vector<std::string> names;
  // An entity without a non-empty string "type" still counts, as "UNKNOWN", so every element adds
  // one to the total.
  for (const auto& element : entities) {
    std::string name = "UNKNOWN";
    if (element.is_object()) {
      auto type = element.find("type");
      if (type != element.end() && type->is_string() &&
          !type->get_ref<const std::string&>().empty()) {
        name = type->get<std::string>();
      }
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> entity_types_from_list(const Json& types) {
  std::vector<std::string> names;
  // Unlike entities, non-string elements are dropped and not counted.
  for (const auto& element : types) {
    if (element.is_string())
      names.push_back(element.get<std::string>());
  }
  return names;
}

ProtectCounts count_entities(const Json& reply) {
  std::vector<std::string> names;
  auto entities = reply.find("entities");
  auto listed = reply.find("pii_types_found");
  // An "entities" array, even an empty one, takes precedence; "pii_types_found" is read only
  // without it.
  if (entities != reply.end() && entities->is_array()) {
    names = entity_types_from_entities(*entities);
  } else if (listed != reply.end() && listed->is_array()) {
    names = entity_types_from_list(*listed);
  }
  ProtectCounts result;
  std::uint64_t sum = 0;
  for (const auto& name : names) {
    ++result.counts[name];
    ++sum;
  }
  // The total is capped to fit uint32_t. A non-negative "entity_count" can only raise it: with two
  // entities and an entity_count of 5, count is 5 while the per-type counts still sum to 2.
  std::uint64_t count = std::min<std::uint64_t>(sum, 0xFFFFFFFFull);
  auto stated = reply.find("entity_count");
  if (stated != reply.end() &&
      (stated->is_number_unsigned() ||
       (stated->is_number_integer() && stated->get<std::int64_t>() >= 0))) {
    std::uint64_t value = stated->get<std::uint64_t>();
    count = std::max(count, std::min<std::uint64_t>(value, 0xFFFFFFFFull));
  }
  result.count = static_cast<std::uint32_t>(count);
  return result;
}

}  // namespace velamark
