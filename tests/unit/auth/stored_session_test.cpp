/*
 * Tests how a stored session is written as text, read back, and wiped. `serialize_stored_session`
 * writes the none, api_key and oauth variants as compact JSON with a fixed member order.
 * `parse_stored_session` accepts surrounding whitespace, any member order and unknown members. For
 * every text that breaks a rule it returns the same storage error. `zeroize_session` and
 * `wipe_json_strings` must zero each string's whole buffer, spare capacity included, even in
 * documents nested 500,000 arrays deep. A moved-from session must not keep its key bytes.
 */
#include <gtest/gtest.h>

#include "auth/secret_text.hpp"
#include "auth/stored_session.hpp"

namespace velamark {
namespace {

// Sets every meta member, including a team with an empty name, so the expected texts below cover
// each member and an empty string inside the teams array.
SessionMeta sample_meta() {
  SessionMeta meta;
  meta.expires_at = 1700000000;
  meta.client_id = "desk-1";
  meta.name = "Anna Rossi";
  meta.email = "anna@example.it";
  // Each team is built from its tenant_code and then its name, the same order the writer uses for
  // the two members.
  meta.teams = {{"t-1", "Studio"}, {"t-2", ""}};
  meta.team_code = "t-1";
  return meta;
}

// The expected texts pin the layout: kind first, then the variant's members, then the meta members
// in one fixed order, with no whitespace anywhere.
TEST(StoredSessionFormat, WritesEachVariantCompactInFixedOrder) {
  EXPECT_EQ(serialize_stored_session(StoredSession::none()), R"({"kind":"none"})");
  EXPECT_EQ(serialize_stored_session(StoredSession::api_key("velamark_ab")),
            R"({"kind":"api_key","key":"velamark_ab"})");
  EXPECT_EQ(serialize_stored_session(StoredSession::oauth("A", "R", sample_meta())),
            R"({"kind":"oauth","access":"A","refresh":"R","meta":{"expires_at":1700000000,)"
            R"("client_id":"desk-1","name":"Anna Rossi","email":"anna@example.it","teams":[)"
            R"({"tenant_code":"t-1","name":"Studio"},{"tenant_code":"t-2","name":""}],)"
            R"("team_code":"t-1"}})");
  // Every member is written, also when empty.
  EXPECT_EQ(serialize_stored_session(StoredSession::oauth("", "", SessionMeta{})),
            R"({"kind":"oauth","access":"","refresh":"","meta":{"expires_at":0,"client_id":"",)"
            R"("name":"","email":"","teams":[],"team_code":""}})");
}

// Quotes, a backslash, control bytes, multi-byte UTF-8, DEL and the largest 64-bit expiry must all
// come back unchanged after one write and one read.
TEST(StoredSessionFormat, RoundTripsAwkwardTexts) {
  SessionMeta meta = sample_meta();
  meta.name = "Zoë \"Z\" \\ Ñ \x01\n\t€";
  // This is 2^64−1, the largest std::uint64_t. The rejection list below refuses
  // 18446744073709551616, one more than this.
  meta.expires_at = 18446744073709551615ull;
  for (const StoredSession& session : {StoredSession::none(), StoredSession::api_key("k\"ey\x7f"),
                                       StoredSession::oauth("a\nb", "r", meta)}) {
    auto parsed = parse_stored_session(serialize_stored_session(session));
    ASSERT_TRUE(parsed.ok());
    // Equality covers the variant and, for oauth, every meta member, so any escaping loss fails
    // here.
    EXPECT_EQ(parsed.value(), session);
  }
}

// Leading and trailing whitespace and reversed member order are accepted. An api_key "key" member
// inside an oauth document is ignored, as are extra members inside team objects.
TEST(StoredSessionFormat, AcceptsLenientButWellFormedInput) {
  auto parsed = parse_stored_session(
      " \n{\"refresh\":\"r\",\"extra\":[1,2],\"key\":\"ignored\",\"access\":\"a\",\"meta\":"
      "{\"team_code\":\"\",\"teams\":[{\"name\":\"N\",\"tenant_code\":\"c\",\"x\":1}],"
      "\"email\":\"e\",\"name\":\"n\",\"client_id\":\"c\",\"expires_at\":5},\"kind\":\"oauth\"}\t");
  ASSERT_TRUE(parsed.ok());
  const auto* oauth = parsed.value().as_oauth();
  ASSERT_NE(oauth, nullptr);
  EXPECT_EQ(oauth->access, "a");
  // The team comes out as {"c", "N"} even though the input lists name before tenant_code.
  EXPECT_EQ(oauth->meta.teams, (std::vector<Team>{{"c", "N"}}));
  // Unknown members are dropped when written again.
  EXPECT_EQ(serialize_stored_session(parsed.value()).find("extra"), std::string::npos);
}

// Whatever rule a text breaks, the result is the same error value. The rules cover case-sensitive
// kind names, trailing data, repeated keys at any level, and missing, null or non-string members.
// They also refuse an expires_at that is negative, written with a fraction or exponent, quoted, or
// above 2^64−1, and invalid UTF-8.
TEST(StoredSessionFormat, RefusesEveryBreachOfTheRules) {
  const std::string meta_ok =
      R"("expires_at":5,"client_id":"c","name":"n","email":"e","teams":[],"team_code":"")";
  // Wraps only the given meta members in an otherwise valid oauth document, so each case breaks
  // one meta rule.
  auto oauth_with_meta = [](const std::string& meta_members) {
    return R"({"kind":"oauth","access":"a","refresh":"r","meta":{)" + meta_members + "}}";
  };
  const std::vector<std::string> invalid = {
      "",
      "null",
      "[]",
      R"("none")",
      R"({})",
      R"({"kind":"NONE"})",
      R"({"kind":"Oauth"})",
      R"({"kind":"token"})",
      R"({"kind":1})",
      R"({"kind":"none"} {})",
      R"({"kind":"none"}x)",
      R"({"kind":"none","kind":"none"})",
      R"({"kind":"api_key"})",
      R"({"kind":"api_key","key":null})",
      R"({"kind":"api_key","key":"a","key":"b"})",
      R"({"kind":"oauth","access":"a","refresh":"r"})",
      R"({"kind":"oauth","access":1,"refresh":"r","meta":{)" + meta_ok + "}}",
      R"({"kind":"oauth","refresh":"r","meta":{)" + meta_ok + "}}",
      oauth_with_meta(R"("expires_at":5,"client_id":"c","name":"n","email":"e","teams":[])"),
      oauth_with_meta(
          R"("expires_at":5,"client_id":"c","name":"n","email":"e","teams":null,"team_code":"")"),
      oauth_with_meta(
          R"("expires_at":-1,"client_id":"c","name":"n","email":"e","teams":[],"team_code":"")"),
      oauth_with_meta(
          R"("expires_at":5.0,"client_id":"c","name":"n","email":"e","teams":[],"team_code":"")"),
      oauth_with_meta(
          R"("expires_at":5e2,"client_id":"c","name":"n","email":"e","teams":[],"team_code":"")"),
      oauth_with_meta(R"("expires_at":18446744073709551616,"client_id":"c","name":"n",)"
                      R"("email":"e","teams":[],"team_code":"")"),
      oauth_with_meta(
          R"("expires_at":"5","client_id":"c","name":"n","email":"e","teams":[],"team_code":"")"),
      oauth_with_meta(R"("expires_at":5,"client_id":"c","name":"n","email":"e",)"
                      R"("teams":[{"tenant_code":"t"}],"team_code":"")"),
      oauth_with_meta(R"("expires_at":5,"client_id":"c","name":"n","email":"e",)"
                      R"("teams":["t"],"team_code":"")"),
      oauth_with_meta(R"("expires_at":5,"client_id":"c","name":"n","email":"e",)"
                      R"("teams":[{"tenant_code":"t","name":"a","name":"b"}],"team_code":"")"),
      oauth_with_meta(meta_ok + R"(,"email":"again")"),
      "{\"kind\":\"api_key\",\"key\":\"\xff\"}",
  };
  // The text itself is streamed on failure so the offending case is named.
  for (const auto& text : invalid) {
    auto parsed = parse_stored_session(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), AppError(ErrorCode::storage, "keychain_session_invalid")) << text;
  }
}

TEST(StoredSessionSecrets, ZeroizeWipesWholeBuffersAndKeepsMeta) {
  // Builds a 10-character string whose buffer was grown for 200 characters. The bytes past size()
  // can then be checked after wiping.
  auto filled = [](char c) {
    std::string text(200, c);
    text.resize(10);  // the spare capacity still holds the earlier bytes
    return text;
  };
  StoredSession session = StoredSession::oauth(filled('a'), filled('r'), sample_meta());
  auto* oauth = session.as_oauth();
  const char* access = oauth->access.data();
  const char* refresh = oauth->refresh.data();
  const std::size_t capacity = oauth->access.capacity();
  // If the buffer had shrunk, the loop below would say nothing about the earlier bytes in spare
  // capacity.
  ASSERT_GE(capacity, 200u);
  // The strings must end up empty while keeping their buffers, which is what lets the raw pointers
  // below still be read.
  zeroize_session(session);
  EXPECT_TRUE(oauth->access.empty());
  EXPECT_TRUE(oauth->refresh.empty());
  ASSERT_EQ(oauth->access.data(), access);  // same buffer, so the check below reads it
  for (std::size_t i = 0; i < capacity; ++i) {
    ASSERT_EQ(access[i], '\0') << i;
    ASSERT_EQ(refresh[i], '\0') << i;
  }
  // Only the secrets are wiped; the meta still equals a fresh sample.
  EXPECT_EQ(oauth->meta, sample_meta());

  StoredSession key = StoredSession::api_key(filled('k'));
  const char* key_bytes = key.as_api_key()->key.data();
  zeroize_session(key);
  // The loop runs to 200 because filled allocated at least that much, and every one of those bytes
  // must be zero.
  for (std::size_t i = 0; i < 200; ++i)
    ASSERT_EQ(key_bytes[i], '\0') << i;
}

// `inner` inside `depth` arrays: far deeper than any thread's stack could follow by recursion.
std::string nested(std::size_t depth, std::string_view inner) {
  // For depth 2 and inner "0" the result is "[[0]]".
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(StoredSessionSecrets, DeepDocumentsAreReadAndWipedWithoutRecursion) {
  constexpr std::size_t kDepth = 500'000;
  auto session =
      parse_stored_session(R"({"kind":"api_key","key":"k","extra":)" + nested(kDepth, "0") + "}");
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session.value(), StoredSession::api_key("k"));

  const std::string secret(64, 's');  // long enough to live outside the string object
  auto document = parse_json_strict(nested(kDepth, "\"" + secret + "\""));
  ASSERT_TRUE(document.ok());
  // Walks down through front() iteratively to the one string at the bottom of the nesting.
  Json* innermost = &document.value();
  while (innermost->is_array())
    innermost = &innermost->front();
  // Takes a reference to the stored string so its buffer address and capacity can be kept and
  // checked after wiping.
  std::string& text = innermost->get_ref<std::string&>();
  const char* bytes = text.data();
  const std::size_t capacity = text.capacity();
  // The wipe must reach a string 500,000 levels down, empty it, and zero its whole buffer.
  wipe_json_strings(document.value());
  EXPECT_TRUE(text.empty());
  for (std::size_t i = 0; i < capacity; ++i)
    ASSERT_EQ(bytes[i], '\0') << i;
}

// "short-key" has 9 characters, few enough to sit inside the string object rather than in a
// separate allocation.
TEST(StoredSessionSecrets, MovedFromSessionHoldsNoSecret) {
  StoredSession source = StoredSession::api_key("short-key");  // kept inside the object
  const char* inline_bytes = source.as_api_key()->key.data();
  StoredSession target(std::move(source));
  EXPECT_EQ(target.as_api_key()->key, "short-key");
  // 9 is the length of "short-key". After the move the source's inline bytes must all be zero.
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(inline_bytes[i], '\0');
}

}  // namespace
}  // namespace velamark
