// The protect and restore roads against a local HTTPS service, with an in-memory clipboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "core/clock.hpp"
#include "core/read_file.hpp"
#include "flows/text_flows.hpp"
#include "support/fake_clipboard.hpp"
#include "support/local_service.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::FakeClipboard;
using testing::FakeService;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TempDir;

// A fixed key that the header provider below adds to every request.
constexpr char kApiKey[] = "vlm_live_0123456789abcdef";

// Drives the protect and restore flows against a local HTTPS service in a temporary directory,
// with an in-memory clipboard and a context store saved to a file.
class TextFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service's certificates go under the temporary directory, and the returned client is set
    // up to reach it.
    auto local = testing::start_local_service({.dir = dir / "pki"});
    ASSERT_TRUE(local);
    service = std::move(local->service);
    client = local->client;
    text_service =
        TextService{.api_base = service->base_url(),
                    .timeout = 10s,
                    .send = [this](HttpRequest request, std::chrono::milliseconds timeout) {
                      // Each send goes through the shared client, and the callback supplies the
                      // extra headers, here just the API key.
                      return send_request_with(std::move(request), timeout, *client, [] {
                        return Result<HeaderList>(HeaderList{{"X-Api-Key", kApiKey}});
                      });
                    }};
  }

  // Must match the path the store is built with at the bottom of the fixture, or the file checks
  // look at the wrong file.
  std::filesystem::path contexts_path() const { return dir / "data" / "contexts.json"; }

  // "hr_payroll" is the default domain unless a test passes another.
  ActionOutcome protect(std::string_view domain = "hr_payroll") {
    return protect_flow(text_service, clipboard, domain, contexts);
  }
  ActionOutcome restore() { return restore_flow(text_service, clipboard, contexts); }

  // Copies the entries while holding the store's lock.
  std::vector<ContextEntry> stored() {
    auto guard = contexts.lock();
    return guard.store().entries();
  }

  // Stores contexts oldest first, as a series of protects would.
  void store_contexts(const std::vector<ContextEntry>& oldest_first) {
    // Inserts under one lock, in the given order.
    auto guard = contexts.lock();
    for (const auto& entry : oldest_first)
      guard.store().insert(entry.id, entry.domain, entry.created_at);
  }

  // Throws while holding the store's guard and swallows the exception, leaving the handle as a
  // failing holder left it; both flows must then fail with `storage`.
  void poison_contexts() {
    try {
      auto guard = contexts.lock();
      throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  // Declared before `contexts`, since members are built in declaration order and the store's path
  // is built from `dir`.
  TempDir dir;
  std::unique_ptr<FakeService> service;
  std::shared_ptr<HttpClient> client;
  TextService text_service;
  FakeClipboard clipboard;
  // The store starts empty.
  ContextStoreHandle contexts{ContextStore(dir / "data" / "contexts.json", {})};
};

// Turns an outcome into a readable name for assertion messages.
std::string error_name(const ActionOutcome& outcome) {
  return outcome.ok() ? "success" : std::string(error_code_name(outcome.error().code));
}

// The success counts come from `entity_count` (5), not from the entities array. The array's
// entries are counted by type, and the bare 7 with no type counts as UNKNOWN. Unknown reply fields
// such as "ignored" are allowed.
TEST_F(TextFlowTest, ProtectSendsTheExactRequestReplacesTheTextAndStoresTheContext) {
  const std::string original = "  Scrivi a Mario Rossi, è urgente 😊\n";
  clipboard.set_text(original);
  service->on("POST", "/v1/anonymize",
              ScriptedReply::json(200, {{"safe", true},
                                        {"anonymized_text", "  Scrivi a [PERSON_1], è urgente 😊\n"},
                                        {"entities", Json::array({{{"type", "PERSON"}}, 7})},
                                        {"entity_count", 5},
                                        {"ignored", {{"x", 1}}}}));
  // The timestamps before and after bracket the stored `created_at`.
  const std::uint64_t before = unix_now();
  ActionOutcome outcome = protect();
  const std::uint64_t after = unix_now();
  ASSERT_TRUE(outcome.ok()) << error_name(outcome);
  EXPECT_EQ(*outcome, (ActionSuccess{5, {{"PERSON", 1}, {"UNKNOWN", 1}}}));
  EXPECT_EQ(clipboard.text(), "  Scrivi a [PERSON_1], è urgente 😊\n");

  auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/anonymize");
  std::smatch id;
  // Pulls the generated context id out of the raw body.
  ASSERT_TRUE(std::regex_search(sent.body, id, std::regex(R"re("context_id":"([^"]*)")re")));
  const std::string context_id = id[1];
  // The id must be a version-4 UUID in lowercase hex: a 4 leads the third group, and 8, 9, a or b
  // leads the fourth.
  EXPECT_TRUE(std::regex_match(
      context_id,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The body is compared byte for byte. Keys come in alphabetical order, and the text is sent
  // untrimmed with its non-ASCII characters as raw UTF-8 and only the newline escaped.
  EXPECT_EQ(sent.body, "{\"context_id\":\"" + context_id +
                           "\",\"domain\":\"hr_payroll\",\"include_entity_values\":false,"
                           "\"language\":\"it\",\"mode\":\"tag\",\"text\":\"  Scrivi a Mario "
                           "Rossi, è urgente 😊\\n\"}");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("X-Pii-Client"), "desktop");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("X-Api-Key"), kApiKey);
  EXPECT_EQ(sent.header("User-Agent"), "VelamarkDesktop/0.4.1");
  // Header names in the order sent; the client header must come before Accept, and Accept before
  // the key.
  auto names = sent.header_names();
  auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name); };
  EXPECT_LT(at("X-Pii-Client"), at("Accept"));
  EXPECT_LT(at("Accept"), at("X-Api-Key"));

  // The context carries the road's start time and the domain it was sent with.
  auto entries = stored();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, context_id);
  EXPECT_EQ(entries[0].domain, "hr_payroll");
  EXPECT_GE(entries[0].created_at, before);
  EXPECT_LE(entries[0].created_at, after);
  auto file = read_file(contexts_path());
  ASSERT_TRUE(file);
  // The saved file holds the single entry with the keys in the order id, domain, created_at.
  EXPECT_EQ(*file, "[{\"id\":\"" + context_id + "\",\"domain\":\"hr_payroll\",\"created_at\":" +
                       std::to_string(entries[0].created_at) + "}]");
}

// Protect accepts a reply only when `safe` is the boolean true and `anonymized_text` is present
// and not null. A string "true" or a missing flag is refused with `safe_not_confirmed`.
TEST_F(TextFlowTest, ProtectWithoutAConfirmedSafeReplyChangesNothing) {
  const std::vector<Json> replies = {
      {{"safe", true}, {"anonymized_text", nullptr}},
      {{"safe", true}},
      {{"safe", false}, {"anonymized_text", "[PERSON_1]"}},
      {{"safe", "true"}, {"anonymized_text", "[PERSON_1]"}},
      {{"anonymized_text", "[PERSON_1]"}},
  };
  for (const Json& reply : replies) {
    SCOPED_TRACE(reply.dump());
    clipboard.set_text("Mario Rossi");
    service->on("POST", "/v1/anonymize", ScriptedReply::json(200, reply));
    ActionOutcome outcome = protect();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), AppError(ErrorCode::unsafe, "safe_not_confirmed"));
    EXPECT_EQ(clipboard.text(), "Mario Rossi");
    // Zero writes means the clipboard was never touched, not just written back with the same text.
    EXPECT_EQ(clipboard.writes(), 0);
  }
  EXPECT_TRUE(stored().empty());
  // A refused reply creates no contexts file at all.
  EXPECT_FALSE(std::filesystem::exists(contexts_path()));
}

// Clipboard checks run before any request: whitespace-only text or no text at all gives
// `clipboard_empty`, and 100,001 characters gives `too_large`. Service errors carry the service's
// code, and a JSON array reply gives `not_an_object`.
TEST_F(TextFlowTest, ProtectEndsEarlyOnClipboardAndServiceErrors) {
  clipboard.set_text(" \n\t ");
  EXPECT_EQ(protect().error(), AppError(ErrorCode::clipboard_empty));
  clipboard.set_text(std::nullopt);
  EXPECT_EQ(protect().error(), AppError(ErrorCode::clipboard_empty));
  clipboard.set_text(std::string(100'001, 'a'));
  EXPECT_EQ(protect().error(), AppError(ErrorCode::too_large, "clipboard_text"));
  EXPECT_TRUE(service->requests().empty());

  clipboard.set_text("Mario Rossi");
  service->on("POST", "/v1/anonymize", ScriptedReply::json(400, {{"error", "PII_BLOCKED"}}));
  EXPECT_EQ(protect().error(), AppError(ErrorCode::blocked, "PII_BLOCKED"));
  service->on("POST", "/v1/anonymize", ScriptedReply::text(200, "[]", "application/json"));
  EXPECT_EQ(protect().error(), AppError(ErrorCode::invalid_response, "not_an_object"));
  EXPECT_EQ(clipboard.writes(), 0);
  EXPECT_TRUE(stored().empty());
}

// A reply is read only as far as a reply to the text sent can reach: an endless one is cut off
// early instead of being held in memory up to the client's ceiling, and an endless error body
// is not read at all, so its status decides.
TEST_F(TextFlowTest, AReplyIsReadOnlyAsFarAsOneToTheTextCanReach) {
  // 32 MiB, far below the client's ceiling; the endless body must be cut well before it.
  constexpr std::uint64_t kFarBelowTheCeiling = 32u << 20;
  clipboard.set_text("Mario Rossi");
  ScriptedReply endless;
  // The reply opens a JSON string that never closes, so only the length limit can end the read.
  endless.body = R"({"safe":true,"anonymized_text":")";
  endless.fault = ScriptedReply::Fault::endless_body;
  service->on("POST", "/v1/anonymize", endless);
  EXPECT_EQ(protect().error(), AppError(ErrorCode::invalid_response, "transport"));
  EXPECT_LT(service->endless_bytes_sent(), kFarBelowTheCeiling);

  // With an error status, the unread endless body makes the outcome `engine` with the status as
  // its detail.
  endless.status = 500;
  endless.body = R"({"error":"quota","message":")";
  service->on("POST", "/v1/anonymize", endless);
  EXPECT_EQ(protect().error(), AppError(ErrorCode::engine, "500"));
  EXPECT_LT(service->endless_bytes_sent(), 2 * kFarBelowTheCeiling);
  EXPECT_EQ(clipboard.writes(), 0);

  // A long reply that a text can bring is read whole: every word of 50,000 tagged and listed.
  std::string text, tagged;
  Json entities = Json::array();
  // 25,000 rounds build a 50,000-byte text, a much longer tagged reply and 25,000 entities, all
  // within what the limit must still allow.
  for (int i = 0; i < 25'000; ++i) {
    text += "a ";
    tagged += "[PERSON_" + std::to_string(i) + "] ";
    entities.push_back({{"type", "PERSON"}, {"start", 2 * i}, {"end", 2 * i + 1}});
  }
  clipboard.set_text(text);
  service->on("POST", "/v1/anonymize",
              ScriptedReply::json(200, {{"safe", true},
                                        {"anonymized_text", tagged},
                                        {"entities", entities},
                                        {"entity_count", 25'000}}));
  ActionOutcome outcome = protect();
  ASSERT_TRUE(outcome.ok()) << error_name(outcome);
  EXPECT_EQ(clipboard.text(), tagged);
}

// The handler changes the clipboard before replying, so protect must see the change, leave the
// user's copy and store no context.
TEST_F(TextFlowTest, ACopyMadeWhileTheServiceThinksIsKeptAndNoContextIsStored) {
  clipboard.set_text("Mario Rossi");
  service->on_handler("POST", "/v1/anonymize", [this](const RecordedRequest&) {
    clipboard.set_text("something the user copied meanwhile");
    ScriptedReply reply = ScriptedReply::json(200, {{"safe", true}, {"anonymized_text", "[P]"}});
    reply.delay = 200ms;
    return reply;
  });
  ActionOutcome outcome = protect();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), AppError(ErrorCode::clipboard_changed));
  EXPECT_EQ(clipboard.text(), "something the user copied meanwhile");
  EXPECT_EQ(clipboard.writes(), 0);
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(std::filesystem::exists(contexts_path()));
}

// With the store failing, protect has already written the clipboard when it fails with `storage`;
// restore fails before sending anything.
TEST_F(TextFlowTest, APoisonedContextStoreFailsBothRoadsWithStorage) {
  poison_contexts();
  clipboard.set_text("Mario Rossi");
  service->on("POST", "/v1/anonymize",
              ScriptedReply::json(200, {{"safe", true}, {"anonymized_text", "[PERSON_1]"}}));
  EXPECT_EQ(protect().error(), AppError(ErrorCode::storage));
  // The clipboard was already replaced; only the context is lost.
  EXPECT_EQ(clipboard.text(), "[PERSON_1]");
  EXPECT_FALSE(std::filesystem::exists(contexts_path()));

  EXPECT_EQ(restore().error(), AppError(ErrorCode::storage));
  EXPECT_TRUE(service->requests_to("/v1/deanonymize").empty());
  EXPECT_EQ(clipboard.text(), "[PERSON_1]");
}

// Seeds four contexts 10 to 40 seconds old and a tagged clipboard for the restore tests.
class RestoreTest : public TextFlowTest {
 protected:
  void SetUp() override {
    TextFlowTest::SetUp();
    now = unix_now();
    // Oldest first: "fourth" is too old to be tried, "newest" is tried first.
    store_contexts({{"fourth", "generic_professional", now - 40},
                    {"third", "contract_analysis", now - 30},
                    {"second", "tax_accounting", now - 20},
                    {"newest", "hr_payroll", now - 10}});
    clipboard.set_text("Caro [PERSON_1], ");
  }

  // Answers each context as `answer` says; unknown ones echo the text.
  void answer_by_context(std::map<std::string, ScriptedReply> answers) {
    // The handler reads the context id from each request's body; ids with no scripted answer get
    // their text echoed back unchanged.
    service->on_handler("POST", "/v1/deanonymize", [answers](const RecordedRequest& request) {
      Json body = Json::parse(request.body);
      auto found = answers.find(body["context_id"].get<std::string>());
      if (found != answers.end())
        return found->second;
      return ScriptedReply::json(200, {{"restored_text", body["text"]}});
    });
  }

  // The context ids restore sent, in the order sent.
  std::vector<std::string> tried() const {
    std::vector<std::string> ids;
    for (const auto& request : service->requests_to("/v1/deanonymize"))
      ids.push_back(Json::parse(request.body)["context_id"].get<std::string>());
    return ids;
  }

  std::uint64_t now = 0;
};

// The 404 on "newest" is skipped, and the echo from "second" is skipped because the text is
// unchanged. "third" gives the first changed text, which wins. Success carries no counts, and the
// stored contexts stay as they were.
TEST_F(RestoreTest, SkipsAnUnusableReplyAndAnUnchangedTextAndTakesTheFirstChange) {
  answer_by_context({{"newest", ScriptedReply::json(404, {{"error", "context_not_found"}})},
                     {"third", ScriptedReply::json(200, {{"restored_text", "Caro Mario, "}})}});
  auto before = stored();
  ActionOutcome outcome = restore();
  ASSERT_TRUE(outcome.ok()) << error_name(outcome);
  EXPECT_EQ(*outcome, ActionSuccess{});
  EXPECT_EQ(clipboard.text(), "Caro Mario, ");
  EXPECT_EQ(tried(), (std::vector<std::string>{"newest", "second", "third"}));

  auto requests = service->requests_to("/v1/deanonymize");
  // The stored domain goes out as the context type; the text is sent untrimmed.
  EXPECT_EQ(
      requests[2].body,
      R"({"context_id":"third","context_type":"contract_analysis","text":"Caro [PERSON_1], "})");
  EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[2].header("X-Api-Key"), kApiKey);
  EXPECT_EQ(stored(), before);
}

// A reply without `restored_text`, or with a non-string one, is skipped; once the three newest are
// tried, the result is `nothing_to_restore` and "fourth" is never asked.
TEST_F(RestoreTest, RepliesWithoutRestoredTextAreSkippedUntilNothingIsLeft) {
  answer_by_context({{"newest", ScriptedReply::json(200, {{"restored", "x"}})},
                     {"second", ScriptedReply::json(200, {{"restored_text", 5}})}});
  EXPECT_EQ(restore().error(), AppError(ErrorCode::nothing_to_restore));
  EXPECT_EQ(tried(), (std::vector<std::string>{"newest", "second", "third"}));
  EXPECT_EQ(clipboard.writes(), 0);
}

// A timeout, a 401 or a 5xx stops restore after the first context, even though "second" would have
// worked.
TEST_F(RestoreTest, AFailureOtherThanAnUnusableReplyStopsAtOnce) {
  struct Case {
    ScriptedReply reply;
    AppError error;
  };
  ScriptedReply slow = ScriptedReply::json(200, {{"restored_text", "late"}});
  slow.delay = 3s;
  std::vector<Case> cases = {
      {slow, AppError(ErrorCode::timeout)},
      {ScriptedReply::json(401, {{"error", "invalid_api_key"}}),
       AppError(ErrorCode::unauthorized, "invalid_api_key")},
      {ScriptedReply::text(503, ""), AppError(ErrorCode::engine, "503")},
  };
  // Shorter than the 3 s delay, so the slow reply times out.
  text_service.timeout = 500ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(error_code_name(c.error.code));
    // Clears the recorded requests, so `tried()` shows only this case's requests.
    service->clear_requests();
    answer_by_context({{"newest", c.reply},
                       {"second", ScriptedReply::json(200, {{"restored_text", "Caro Mario, "}})}});
    EXPECT_EQ(restore().error(), c.error);
    EXPECT_EQ(tried(), std::vector<std::string>{"newest"});
    EXPECT_EQ(clipboard.text(), "Caro [PERSON_1], ");
  }
}

// A clipboard changed during the request is kept, and restore reports `clipboard_changed`.
TEST_F(RestoreTest, ClipboardChangedDuringTheRequestIsKept) {
  service->on_handler("POST", "/v1/deanonymize", [this](const RecordedRequest&) {
    clipboard.set_text("copied meanwhile");
    return ScriptedReply::json(200, {{"restored_text", "Caro Mario, "}});
  });
  EXPECT_EQ(restore().error(), AppError(ErrorCode::clipboard_changed));
  EXPECT_EQ(clipboard.text(), "copied meanwhile");
}

// With no context, or only one older than 86,400 seconds, restore sends nothing. Pruning the
// expired one is saved, leaving "[]" in the file.
TEST_F(TextFlowTest, RestoreWithoutALiveContextAsksNobody) {
  clipboard.set_text("Caro [PERSON_1]");
  EXPECT_EQ(restore().error(), AppError(ErrorCode::no_context));

  // A day after the last protect its context has expired, and the pruned list is saved.
  const std::uint64_t now = unix_now();
  store_contexts({{"old", "hr_payroll", now - 86'400 - 5}});
  EXPECT_EQ(restore().error(), AppError(ErrorCode::no_context));
  EXPECT_TRUE(service->requests().empty());
  auto file = read_file(contexts_path());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "[]");
}

// Restore must send back the id protect generated, with the protect's domain as `context_type`.
TEST_F(TextFlowTest, ProtectThenRestoreRoundTripsThroughTheStoredContext) {
  clipboard.set_text("Mario Rossi");
  service->on_handler("POST", "/v1/anonymize", [](const RecordedRequest&) {
    return ScriptedReply::json(200, {{"safe", true}, {"anonymized_text", "[PERSON_1]"}});
  });
  ASSERT_TRUE(protect("condominio").ok());
  // The context id is taken from the body of the first request, the anonymize call.
  std::string sent_id = Json::parse(service->requests()[0].body)["context_id"];
  service->on_handler("POST", "/v1/deanonymize", [sent_id](const RecordedRequest& request) {
    Json body = Json::parse(request.body);
    bool known = body["context_id"] == sent_id && body["context_type"] == "condominio";
    return known ? ScriptedReply::json(200, {{"restored_text", "Mario Rossi"}})
                 : ScriptedReply::json(404, {{"error", "context_not_found"}});
  });
  ASSERT_TRUE(restore().ok());
  EXPECT_EQ(clipboard.text(), "Mario Rossi");
  // One client, one connection: the restore reused the protect's TLS session.
  EXPECT_EQ(service->connections_accepted(), 1);
}

}  // namespace
}  // namespace velamark
