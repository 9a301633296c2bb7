// The document redaction request over real TLS against the local fake of the service.
#include <gtest/gtest.h>

#include "files/document_request.hpp"
#include "support/local_account.hpp"

namespace velamark {
namespace {

using testing::FakeService;
using testing::ScriptedReply;

// This key is both signed in with and expected back unchanged in the X-Api-Key header.
constexpr std::string_view kApiKey = "velamark_0123456789abcdef0123456789abcdef";
// The body begins with %PDF and ends with the %%EOF marker, so the reply checks accept it as a
// whole document.
const std::string kPdf = "%PDF-1.7\n1 0 obj\n%%EOF\n";

// Each test gets its own local account and fake service, so scripted replies and recorded requests
// do not carry over between tests.
class DocumentRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto account = testing::start_local_account();
    ASSERT_TRUE(account);
    local = std::move(*account);
  }

  // Signing in is left to each test, so NobodySignedInSendsNothing can run without it.
  void sign_in() { local.sign_in_with_key(std::string(kApiKey)); }

  // The header order matters: tests below change index 1 for the redaction flag and index 2 for
  // the count.
  static ScriptedReply protected_pdf(std::string body = kPdf) {
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "application/pdf"},
                     {"X-PII-Redacted", "true"},
                     {"X-PII-Entity-Count", "5"}};
    reply.body = std::move(body);
    return reply;
  }

  Result<ProtectedDocument> send_pdf() {
    Bytes file(kPdf.begin(), kPdf.end());
    // The file is classified by its name, so a PDF kind and type are sent whatever the bytes are.
    return redact_document(file, *classify_file("/docs/Report.PDF"), "contract_analysis",
                           local.context);
  }

  testing::LocalAccount local;
  FakeService* service() { return local.service.get(); }
};

TEST_F(DocumentRequest, SendsTheFileAndDomainAndAcceptsAConfirmedCopy) {
  sign_in();
  service()->on("POST", "/v1/documents/redact", protected_pdf());
  auto document = send_pdf();
  // On failure the error's name is shown in the test output.
  ASSERT_TRUE(document.ok()) << error_code_name(document.error().code);
  EXPECT_EQ(document->entity_count, 5u);
  EXPECT_EQ(document->body, kPdf);

  auto requests = service()->requests_to("/v1/documents/redact");
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.header("X-Pii-Client"), "desktop");
  EXPECT_EQ(request.header("X-Api-Key"), kApiKey);
  // The request must carry no Accept header at all.
  EXPECT_FALSE(request.header("Accept").has_value());
  // The form: the file first, under its upload name and type, then the domain.
  auto file_at = request.body.find(
      "Content-Disposition: form-data; name=\"file\"; filename=\"documento.pdf\"");
  auto type_at = request.body.find("Content-Type: application/pdf", file_at);
  auto pdf_at = request.body.find(kPdf, type_at);
  auto domain_at = request.body.find("Content-Disposition: form-data; name=\"domain\"");
  ASSERT_NE(file_at, std::string::npos);
  ASSERT_NE(type_at, std::string::npos);
  ASSERT_NE(pdf_at, std::string::npos);
  ASSERT_NE(domain_at, std::string::npos);
  // The file part must come before the domain part in the form body.
  EXPECT_LT(pdf_at, domain_at);
  EXPECT_NE(request.body.find("contract_analysis", domain_at), std::string::npos);
}

TEST_F(DocumentRequest, NobodySignedInSendsNothing) {
  // The check runs before any connection, so the fake service records nothing.
  EXPECT_EQ(send_pdf().error(), AppError(ErrorCode::not_logged_in));
  EXPECT_TRUE(service()->requests().empty());
}

TEST_F(DocumentRequest, FailuresMapToTheirErrors) {
  sign_in();
  service()->on("POST", "/v1/documents/redact",
                ScriptedReply::json(402, {{"error", {{"response_code", "quota_exceeded"}}}}));
  auto quota = send_pdf();
  ASSERT_FALSE(quota.ok());
  EXPECT_EQ(quota.error().code, ErrorCode::quota);

  auto unconfirmed = protected_pdf();
  // The flag is compared exactly, so "True" counts as not confirmed.
  unconfirmed.headers[1].second = "True";
  service()->on("POST", "/v1/documents/redact", unconfirmed);
  EXPECT_EQ(send_pdf().error(), AppError(ErrorCode::unsafe, "document_not_confirmed"));

  // A header value outside visible ASCII counts as absent.
  auto odd_count = protected_pdf();
  // The control byte makes the count header unreadable, and a missing count is reported as
  // document_count.
  odd_count.headers[2].second = "5\x01";
  service()->on("POST", "/v1/documents/redact", odd_count);
  EXPECT_EQ(send_pdf().error(), AppError(ErrorCode::unsafe, "document_count"));

  // The body lacks the %%EOF marker, so it is refused as incomplete.
  service()->on("POST", "/v1/documents/redact", protected_pdf("%PDF truncated"));
  EXPECT_EQ(send_pdf().error(), AppError(ErrorCode::unsafe, "document_incomplete"));

  auto cut = protected_pdf(std::string(4096, 'x'));
  // The connection ends before the whole body arrives, which is reported as a transport failure
  // rather than an incomplete document.
  cut.fault = ScriptedReply::Fault::truncate_body;
  service()->on("POST", "/v1/documents/redact", cut);
  auto truncated = send_pdf();
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error(), AppError(ErrorCode::invalid_response, "transport"));
}

}  // namespace
}  // namespace velamark
