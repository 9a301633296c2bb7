/*
 * Unit tests for the text flow's rules. They cover reading the clipboard through a FakeClipboard
 * (absent, empty or white-space-only text, the length limit, an unavailable clipboard) and the
 * compact JSON bodies built for anonymize and deanonymize requests. They also check how
 * count_entities tallies entity types and a total from a parsed reply. Each test calls the
 * function directly and compares its result with expected values or AppError codes.
 */
#include <gtest/gtest.h>

#include "flows/text_rules.hpp"
#include "support/fake_clipboard.hpp"

namespace velamark {
namespace {

using testing::FakeClipboard;

// Fills a fresh fake clipboard with the given text and reads it through the real rule; a nullopt
// text must give clipboard_empty just as an empty string does.
Result<std::string> read_with(std::optional<std::string> text) {
  FakeClipboard clipboard;
  clipboard.set_text(std::move(text));
  return read_clipboard_text(clipboard);
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += unit;
  return out;
}

TEST(ReadClipboardText, EmptinessAndLengthRules) {
  EXPECT_EQ(read_with(std::nullopt).error(), AppError(ErrorCode::clipboard_empty));
  EXPECT_EQ(read_with("").error(), AppError(ErrorCode::clipboard_empty));
  EXPECT_EQ(read_with(" \n\t\r\n ").error(), AppError(ErrorCode::clipboard_empty));
  // No-break space, ideographic space and line separator are white space too.
  EXPECT_EQ(read_with("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8").error(),
            AppError(ErrorCode::clipboard_empty));
  // A zero-width space is not White_Space: the text is sent.
  EXPECT_TRUE(read_with("\xE2\x80\x8B").ok());
  // Text that is not all white space comes back unchanged, with its leading and trailing spaces
  // and newline kept.
  EXPECT_EQ(*read_with("  Mario Rossi \n"), "  Mario Rossi \n");

  // The limit is 100,000 units, and one more gives too_large with the detail clipboard_text.
  EXPECT_TRUE(read_with(repeat("a", 100'000)).ok());
  EXPECT_EQ(read_with(repeat("a", 100'001)).error(),
            AppError(ErrorCode::too_large, "clipboard_text"));
  // 100,000 two-byte characters pass while 100,001 fail, so the limit is not a byte count.
  EXPECT_TRUE(read_with(repeat("\xC3\xA9", 100'000)).ok());  // 200,000 bytes
  EXPECT_FALSE(read_with(repeat("\xC3\xA9", 100'001)).ok());

  // A clipboard that cannot be read reports clipboard_unavailable, a code kept apart from
  // clipboard_empty.
  FakeClipboard unavailable;
  unavailable.unavailable = true;
  EXPECT_EQ(read_clipboard_text(unavailable).error(), AppError(ErrorCode::clipboard_unavailable));
}

// Both expected bodies list their keys alphabetically. The anonymize body adds fixed fields
// (include_entity_values false, language it, mode tag) and escapes the quotes inside text, while
// deanonymize sends its second argument as context_type.
TEST(TextBodies, KeysInTheirFixedOrder) {
  EXPECT_EQ(to_compact_json(anonymize_body("id-1", "hr_payroll", " Mario \"R\" ")),
            R"({"context_id":"id-1","domain":"hr_payroll","include_entity_values":false,)"
            R"("language":"it","mode":"tag","text":" Mario \"R\" "})");
  EXPECT_EQ(to_compact_json(deanonymize_body("id-1", "condominio", "[PERSON_1]")),
            R"({"context_id":"id-1","context_type":"condominio","text":"[PERSON_1]"})");
}

// When entities is an array, only that array is counted and each element counts once. An element
// with an empty or missing type, or one that is not an object, is tallied as UNKNOWN, so the four
// items give PERSON 1 and UNKNOWN 3, and pii_types_found is ignored.
TEST(CountEntities, TypesFromEntitiesOrList) {
  auto reply = Json::parse(R"({"entities":[{"type":"PERSON"},{"type":""},{"x":1},3],
                               "pii_types_found":["EMAIL"]})");
  auto counts = count_entities(reply);
  EXPECT_EQ(counts.count, 4u);
  EXPECT_EQ(counts.counts, (TypeCounts{{"PERSON", 1}, {"UNKNOWN", 3}}));

  // Without entities, the pii_types_found list is used: non-string items are skipped and an empty
  // string is kept as its own key, giving a count of 3.
  auto listed = count_entities(Json::parse(R"({"pii_types_found":["EMAIL","EMAIL",3,""]})"));
  EXPECT_EQ(listed.count, 3u);
  EXPECT_EQ(listed.counts, (TypeCounts{{"", 1}, {"EMAIL", 2}}));

  // An entities value that is not an array counts nothing.
  auto neither = count_entities(Json::parse(R"({"entities":"PERSON"})"));
  EXPECT_EQ(neither.count, 0u);
  EXPECT_TRUE(neither.counts.empty());
}

// Four listed types give a sum of 4. entity_count takes its place only when it is a non-negative
// whole number above that sum, and it saturates at the 32-bit maximum. So 2, a fraction, a
// negative, a string, null and exponent form all leave 4.
TEST(CountEntities, StatedCountOnlyRaisesTheSum) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"10", 10},
      {"2", 4},
      {"4.5", 4},
      {"-1", 4},
      {"\"12\"", 4},
      {"null", 4},
      {"99999999999", 4294967295u},
      {"1e3", 4},
  };
  for (auto [stated, expected] : cases) {
    auto reply = Json::parse(
        std::string(R"({"pii_types_found":["A","B","C","D"],"entity_count":)") + stated + "}");
    EXPECT_EQ(count_entities(reply).count, expected) << stated;
  }
}

}  // namespace
}  // namespace velamark
