// Kept apart from redaction.cpp so that the reply checks can be used without the account.
#include "api/redaction.hpp"

namespace velamark {

Result<RedactedImage> redact_image(Bytes png, const RequestContext& context,
                                   std::string_view domain) {
  auto request = HttpRequest::post(context.api_base + std::string(kImageRedactPath))
                     .multipart_body(redaction_form(png, domain))
                     .max_reply_bytes(redaction_reply_limit(png));
  png.clear();
  png.shrink_to_fit();
  VELAMARK_ASSIGN_OR_RETURN(RawReply reply,
                            send_request(std::move(request), context.file_timeout, context));
  VELAMARK_ASSIGN_OR_RETURN(Json object, parse_json_response(reply.status, reply.body));
  reply.body.clear();
  return read_redaction_reply(object);
}

}  // namespace velamark
