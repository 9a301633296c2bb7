// Kept apart from text_flows.cpp so that code which sends with headers of its own does not pull
// in the account.
#include "flows/text_flows.hpp"

namespace velamark {

TextService text_service(const RequestContext& context) {
  return TextService{.api_base = context.api_base,
                     .timeout = context.text_timeout,
                     .send = [&context](HttpRequest request, std::chrono::milliseconds timeout) {
                       return send_request(std::move(request), timeout, context);
                     }};
}

ActionOutcome protect_flow(const RequestContext& context, ClipboardBackend& clipboard,
                           std::string_view domain, ContextStoreHandle& contexts) {
  return protect_flow(text_service(context), clipboard, domain, contexts);
}

ActionOutcome restore_flow(const RequestContext& context, ClipboardBackend& clipboard,
                           ContextStoreHandle& contexts) {
  return restore_flow(text_service(context), clipboard, contexts);
}

}  // namespace velamark
