#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "api/request.hpp"
#include "clipboard/clipboard_backend.hpp"
#include "flows/action_outcome.hpp"
#include "flows/context_store_handle.hpp"

namespace velamark {

inline constexpr std::string_view kAnonymizePath = "/v1/anonymize";
inline constexpr std::string_view kDeanonymizePath = "/v1/deanonymize";

// How the text roads reach the service: where it is, the time-out of a text request, and how a
// prepared request is sent. The program sends through send_request with the account's headers
// (text_service below); a test may send with headers of its own.
struct TextService {
  std::string api_base;  // without a trailing "/"
  std::chrono::milliseconds timeout = kTextTimeout;
  std::function<Result<RawReply>(HttpRequest, std::chrono::milliseconds)> send;
};

// The text service of the application's request context; it refers to `context`, which must
// outlive it.
TextService text_service(const RequestContext& context);

// Replaces the clipboard's text by its pseudonymised form and stores the request's context id
// for a later restore. The clipboard is written only while it still holds the text that was
// sent; the context is stored only after that write.
ActionOutcome protect_flow(const TextService& service, ClipboardBackend& clipboard,
                           std::string_view domain, ContextStoreHandle& contexts);
ActionOutcome protect_flow(const RequestContext& context, ClipboardBackend& clipboard,
                           std::string_view domain, ContextStoreHandle& contexts);

// Puts back the original of the clipboard's text, trying the three newest live contexts, newest
// first. Success carries no figures. Stored contexts are never removed or reordered.
ActionOutcome restore_flow(const TextService& service, ClipboardBackend& clipboard,
                           ContextStoreHandle& contexts);
ActionOutcome restore_flow(const RequestContext& context, ClipboardBackend& clipboard,
                           ContextStoreHandle& contexts);

}  // namespace velamark
