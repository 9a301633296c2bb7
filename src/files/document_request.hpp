#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/request.hpp"
#include "core/base64.hpp"
#include "core/result.hpp"
#include "files/file_class.hpp"

namespace velamark {

inline constexpr std::string_view kDocumentRedactPath = "/v1/documents/redact";

// The service's protected copy of a document, checked and ready to be written.
struct ProtectedDocument {
  std::uint32_t entity_count = 0;
  std::string body;
};

// Sends a document to the service for redaction and accepts the copy only when the service
// confirms it for the type that was sent and the copy looks whole.
Result<ProtectedDocument> redact_document(const Bytes& file, const FileClass& file_class,
                                          std::string_view domain, const RequestContext& context);

}  // namespace velamark
