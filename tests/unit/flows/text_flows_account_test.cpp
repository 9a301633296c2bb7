// The text roads as the application calls them: through its request context, with the account's
// headers from a real account store.
#include <gtest/gtest.h>

#include "flows/text_flows.hpp"
#include "support/fake_clipboard.hpp"
#include "support/local_account.hpp"

namespace velamark {
namespace {

using testing::FakeClipboard;
using testing::FakeService;
using testing::ScriptedReply;

// A key in the live format, used to check the exact header value sent.
constexpr std::string_view kApiKey =
    "vlm_live_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Runs the text flows through a request context built from a local account store, so the headers
// come from the account rather than from the test.
class AccountTextFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto account = testing::start_local_account();
    ASSERT_TRUE(account);
    local = std::move(*account);
    service = local.service.get();
    context = local.context;
    // Both endpoints are scripted to succeed, so any failure comes from the account state.
    service->on("POST", "/v1/anonymize",
                ScriptedReply::json(200, {{"safe", true}, {"anonymized_text", "[PERSON_1]"}}));
    service->on("POST", "/v1/deanonymize",
                ScriptedReply::json(200, {{"restored_text", "Mario Rossi"}}));
  }

  testing::LocalAccount local;
  FakeService* service = nullptr;
  RequestContext context;
  FakeClipboard clipboard;
  // A default, empty context store shared by protect and restore.
  ContextStoreHandle contexts;
};

// With no one signed in, protect fails with `not_logged_in` before any request: no context is
// stored and the clipboard keeps its text.
TEST_F(AccountTextFlowTest, NobodySignedInSendsNothingAndChangesNothing) {
  clipboard.set_text("Mario Rossi");
  EXPECT_EQ(protect_flow(context, clipboard, "hr_payroll", contexts).error(),
            AppError(ErrorCode::not_logged_in));
  EXPECT_TRUE(contexts.lock().store().entries().empty());
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(clipboard.text(), "Mario Rossi");
}

// After signing in with a key, that key must go out as X-Api-Key on both the anonymize and the
// deanonymize request.
TEST_F(AccountTextFlowTest, BothRoadsCarryTheAccountsKey) {
  local.sign_in_with_key(std::string(kApiKey));
  clipboard.set_text("Mario Rossi");
  ASSERT_TRUE(protect_flow(context, clipboard, "hr_payroll", contexts).ok());
  EXPECT_EQ(clipboard.text(), "[PERSON_1]");
  ASSERT_TRUE(restore_flow(context, clipboard, contexts).ok());
  EXPECT_EQ(clipboard.text(), "Mario Rossi");

  auto requests = service->requests();
  // Two requests, one per flow, with the restore second.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests)
    EXPECT_EQ(request.header("X-Api-Key"), kApiKey) << request.path;
  EXPECT_EQ(requests[1].path, "/v1/deanonymize");
}

}  // namespace
}  // namespace velamark
