/*
 * Copies what requests to the service need out of the shared state, and forwards tray error marks
 * to the activity tracker.
 */
#include "app/app_state.hpp"

namespace velamark {

RequestContext request_context(const AppState& state) {
  RequestContext context;
  context.net_client = state.net_client;
  context.api_base = state.api_base;
  context.text_timeout = state.text_timeout;
  context.file_timeout = state.file_timeout;
  context.request_auth = state.request_auth;
  return context;
}

// The tracker is dereferenced without a check, so the state must have one.
void activity_mark_error(AppState& state, ErrorCode code) {
  activity_mark_error(*state.activity_tracker, code);
}

}  // namespace velamark
