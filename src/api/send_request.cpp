// Kept apart from request.cpp so that code which only maps replies does not pull in the account.
#include "api/request.hpp"
#include "auth/auth_headers.hpp"

namespace velamark {

Result<RawReply> send_request(HttpRequest request, std::chrono::milliseconds timeout,
                              const RequestContext& context) {
  AuthStore* store = context.request_auth.get();
  if (!store || !context.net_client)
    return AppError(ErrorCode::not_logged_in);
  return send_request_with(std::move(request), timeout, *context.net_client,
                           [store, &context]() -> Result<HeaderList> {
                             auto headers = auth_headers(*store);
                             if (headers.ok() && context.on_sending)
                               context.on_sending();
                             return headers;
                           });
}

}  // namespace velamark
