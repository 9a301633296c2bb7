/*
 * Tests that `replace_clipboard_if_unchanged` writes the replacement only when the clipboard's
 * current text equals the expected text byte for byte. Otherwise it reports clipboard_changed and
 * makes no write. An unavailable clipboard is reported as clipboard_unavailable.
 */
#include <gtest/gtest.h>

#include "support/fake_clipboard.hpp"

namespace velamark {
namespace {

using testing::FakeClipboard;

TEST(ReplaceClipboardIfUnchanged, WritesOnlyOverTheExactExpectedText) {
  struct Case {
    std::optional<std::string> current;
    bool replaced;
  };
  const Case cases[] = {
      {std::string("Mario Rossi"), true},
      {std::string("Mario Rossi "), false},  // an extra trailing space is another text
      {std::string("mario rossi"), false},
      {std::nullopt, false},  // only an image, or nothing
  };
  for (const auto& c : cases) {
    FakeClipboard clipboard;
    clipboard.set_text(c.current);
    // A case difference or one extra trailing space is enough to refuse the replacement.
    Status result = replace_clipboard_if_unchanged(clipboard, "Mario Rossi", "[PERSON_1]");
    EXPECT_EQ(result.ok(), c.replaced);
    if (c.replaced) {
      EXPECT_EQ(clipboard.text(), "[PERSON_1]");
    } else {
      EXPECT_EQ(result.error(), AppError(ErrorCode::clipboard_changed));
      EXPECT_EQ(clipboard.text(), c.current);
      // Zero writes shows the refusal did not even write the old text back.
      EXPECT_EQ(clipboard.writes(), 0);
    }
  }
}

TEST(ReplaceClipboardIfUnchanged, PassesOnAnUnavailableClipboard) {
  FakeClipboard clipboard;
  clipboard.unavailable = true;
  // The unavailable state is reported as its own error, not as clipboard_changed.
  Status result = replace_clipboard_if_unchanged(clipboard, "a", "b");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError(ErrorCode::clipboard_unavailable));
}

}  // namespace
}  // namespace velamark
