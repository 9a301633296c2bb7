/*
 * Sends one document to the redaction endpoint as a multipart POST and returns the service's copy
 * only once the reply has passed accept_document_reply. Control runs in a fixed order: login
 * check, request built with a reply-size cap and the account headers, the on_sending notice, the
 * send, then transport or non-2xx failures mapped to errors. A 2xx reply has its three headers
 * read through readable_header_value. They go to the checker with the status, the body and the
 * media type that was sent.
 */
#include "files/document_request.hpp"

#include "auth/auth_headers.hpp"
#include "files/document_reply.hpp"

namespace velamark {

namespace {

// A header that is missing and one holding unreadable bytes both become nullopt, so the checker
// only ever sees one kind of absence.
std::optional<std::string> reply_header(const HttpResponse& response, std::string_view name) {
  auto value = response.header(name);
  if (!value)
    return std::nullopt;
  return readable_header_value(*value);
}

}  // namespace

Result<ProtectedDocument> redact_document(const Bytes& file, const FileClass& file_class,
                                          std::string_view domain, const RequestContext& context) {
  if (!context.request_auth || !context.net_client)
    return AppError(ErrorCode::not_logged_in);

  HttpRequest request = HttpRequest::post(context.api_base + std::string(kDocumentRedactPath));
  request.timeout(context.file_timeout);
  // The reply is the protected document: no larger than a document the flow would send.
  request.max_reply_bytes(static_cast<std::size_t>(file_class.size_limit));
  // The reply is the document itself, so no Accept header is sent.
  request.add_header("X-Pii-Client", "desktop");
  // An auth failure returns here, before on_sending fires, so the caller is never told a send
  // began for a request that was never built.
  VELAMARK_ASSIGN_OR_RETURN(HeaderList account_headers, auth_headers(*context.request_auth));
  for (auto& [name, value] : account_headers)
    request.add_header(name, value);
  if (context.on_sending)
    context.on_sending();
  request.multipart_body({
      {"file", std::string(file.begin(), file.end()), "documento." + file_class.extension,
       file_class.media_type},
      {"domain", std::string(domain), "", ""},
  });

  HttpOutcome outcome = context.net_client->send(request);
  if (!outcome.ok())
    return map_transport_error(outcome.error());
  HttpResponse& response = outcome.response();
  // Only 2xx replies reach the header checks; anything else is mapped from its status and body.
  if (response.status < 200 || response.status > 299) {
    return map_server_error(response.status, response.body);
  }

  DocumentReplyHeaders headers{reply_header(response, "x-pii-redacted"),
                               reply_header(response, "content-type"),
                               reply_header(response, "x-pii-entity-count")};
  // The entity count comes only from the checker, which also confirms the redaction matches
  // file_class.media_type.
  VELAMARK_ASSIGN_OR_RETURN(
      std::uint32_t count,
      accept_document_reply(response.status, headers, response.body, file_class.media_type));
  // The body is moved out because the response is not used after this point.
  return ProtectedDocument{count, std::move(response.body)};
}

}  // namespace velamark
