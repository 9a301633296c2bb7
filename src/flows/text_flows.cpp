#include "flows/text_flows.hpp"

#include <cstdint>
#include <vector>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "flows/text_rules.hpp"

namespace velamark {

namespace {

// How many of the newest contexts a restore tries.
constexpr std::size_t kRestoreAttempts = 3;

// What a reply to a text can hold: the text again, each piece of it possibly tagged, and a
// list of what was found, all within a bounded multiple of the text; the fixed part leaves room
// for the reply's other members when the text is short. Anything longer is not a reply to it.
constexpr std::size_t kTextReplyPerByte = 64;
constexpr std::size_t kTextReplyFixed = std::size_t{1} << 20;

std::size_t text_reply_limit(std::string_view text) {
  return kTextReplyFixed + kTextReplyPerByte * text.size();
}

Result<Json> post_json(const TextService& service, std::string_view path, const Json& body,
                       std::string_view text) {
  HttpRequest request = HttpRequest::post(service.api_base + std::string(path));
  request.json_body(body);
  request.max_reply_bytes(text_reply_limit(text));
  VELAMARK_ASSIGN_OR_RETURN(RawReply reply, service.send(std::move(request), service.timeout));
  return parse_json_response(reply.status, reply.body);
}

bool is_string_member(const Json& object, const char* name) {
  auto member = object.find(name);
  return member != object.end() && member->is_string();
}

// The restored text of one context, or why this context gave none.
Result<std::string> deanonymize(const TextService& service, const ContextEntry& context,
                                std::string_view text) {
  VELAMARK_ASSIGN_OR_RETURN(Json reply,
                            post_json(service, kDeanonymizePath,
                                      deanonymize_body(context.id, context.domain, text), text));
  if (!is_string_member(reply, "restored_text"))
    return AppError(ErrorCode::invalid_response, "restored_text_missing");
  return reply["restored_text"].get<std::string>();
}

}  // namespace

ActionOutcome protect_flow(const TextService& service, ClipboardBackend& clipboard,
                           std::string_view domain, ContextStoreHandle& contexts) {
  // The context's time is the start of the road, before the clipboard is read.
  const std::uint64_t created_at = unix_now();
  VELAMARK_ASSIGN_OR_RETURN(std::string text, read_clipboard_text(clipboard));
  std::string context_id = uuid_v4();

  VELAMARK_ASSIGN_OR_RETURN(Json reply, post_json(service, kAnonymizePath,
                                                  anonymize_body(context_id, domain, text), text));
  auto safe = reply.find("safe");
  bool confirmed = safe != reply.end() && safe->is_boolean() && safe->get<bool>();
  if (!confirmed || !is_string_member(reply, "anonymized_text"))
    return AppError(ErrorCode::unsafe, "safe_not_confirmed");
  ProtectCounts figures = count_entities(reply);

  VELAMARK_TRY(replace_clipboard_if_unchanged(
      clipboard, text, reply["anonymized_text"].get_ref<const std::string&>()));

  // The clipboard already holds the protected text; a poisoned store only loses the context.
  VELAMARK_TRY(contexts.with_store([&](ContextStore& store) {
    store.insert(std::move(context_id), std::string(domain), created_at);
  }));
  return ActionSuccess{figures.count, std::move(figures.counts)};
}

ActionOutcome restore_flow(const TextService& service, ClipboardBackend& clipboard,
                           ContextStoreHandle& contexts) {
  const std::uint64_t now = unix_now();
  VELAMARK_ASSIGN_OR_RETURN(std::string text, read_clipboard_text(clipboard));
  VELAMARK_ASSIGN_OR_RETURN(std::vector<ContextEntry> candidates,
                            contexts.with_store([&](ContextStore& store) {
                              return store.recent(now, kRestoreAttempts);
                            }));
  if (candidates.empty())
    return AppError(ErrorCode::no_context);

  for (const ContextEntry& context : candidates) {
    Result<std::string> restored = deanonymize(service, context, text);
    if (!restored.ok()) {
      // A reply this context cannot use (a client error of the service included) leaves the
      // older contexts to try; any other failure would repeat for them, so it ends the road.
      if (restored.error().code == ErrorCode::invalid_response)
        continue;
      return std::move(restored).error();
    }
    if (*restored == text)
      continue;
    VELAMARK_TRY(replace_clipboard_if_unchanged(clipboard, text, *restored));
    return ActionSuccess{};
  }
  return AppError(ErrorCode::nothing_to_restore);
}

}  // namespace velamark
