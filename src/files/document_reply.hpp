#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velamark {

// The three response headers the document flow reads; a value that is not visible ASCII
// (space to tilde) and tabs counts as absent.
struct DocumentReplyHeaders {
  std::optional<std::string> redacted;      // "x-pii-redacted"
  std::optional<std::string> content_type;  // "content-type"
  std::optional<std::string> entity_count;  // "x-pii-entity-count"
};

// The header value as the flow reads it: absent unless every byte is visible ASCII or a tab.
std::optional<std::string> readable_header_value(std::string_view value);

// A decimal number that fits in 32 bits unsigned: an optional single "+" and one or more
// ASCII digits, nothing else.
std::optional<std::uint32_t> parse_entity_count(std::string_view text);

// Checks a 2xx reply to a document redaction before anything is written: the service must
// confirm the redaction for the type that was sent, state the count, and the body must look
// whole. Returns the entity count.
Result<std::uint32_t> accept_document_reply(int status, const DocumentReplyHeaders& headers,
                                            std::string_view body, std::string_view sent_type);

}  // namespace velamark
