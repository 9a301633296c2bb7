/*
 * Tests the error codes, their JSON form and the Result helpers. Each code's number is checked
 * against its name and its serialized form, the benign set is checked code by code, AppError is
 * turned into JSON with and without detail, and two small functions show a value or an error
 * passing through VELAMARK_ASSIGN_OR_RETURN.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace velamark {
namespace {

TEST(ErrorCode, EveryNumberHasItsNameInOrder) {
  // Index i holds the name of code i, 0 through 29, so codes can only be reordered if this list
  // changes with them.
  const char* expected[] = {"unauthorized",
                            "forbidden",
                            "quota",
                            "rate_limited",
                            "too_large",
                            "blocked",
                            "engine",
                            "timeout",
                            "network",
                            "invalid_response",
                            "unsafe",
                            "auth_state",
                            "auth_cancelled",
                            "auth_failed",
                            "not_logged_in",
                            "clipboard_empty",
                            "clipboard_changed",
                            "clipboard_unavailable",
                            "nothing_to_restore",
                            "no_context",
                            "capture_cancelled",
                            "capture_permission",
                            "capture_failed",
                            "image_unsupported",
                            "no_text_found",
                            "busy",
                            "invalid_settings",
                            "system_settings",
                            "permission_reset",
                            "storage"};
  // Adding a code without adding its name here fails at compile time, not at run time.
  static_assert(sizeof(expected) / sizeof(expected[0]) == kErrorCodeCount);
  for (int i = 0; i < kErrorCodeCount; ++i) {
    auto code = static_cast<ErrorCode>(i);
    EXPECT_EQ(error_code_name(code), expected[i]) << i;
    // The serialized form is the same string as the name, wrapped as a JSON string.
    EXPECT_EQ(serialize_error_code(code), Json(expected[i]));
  }
  static_assert(sizeof(ErrorCode) == 1);
}

TEST(ErrorCode, BenignExactlyForTheFourOrdinaryOutcomes) {
  for (int i = 0; i < kErrorCodeCount; ++i) {
    // Against the list above these are clipboard_empty, nothing_to_restore, capture_cancelled and
    // busy; every other code must report false.
    bool expected = i == 15 || i == 18 || i == 20 || i == 25;
    EXPECT_EQ(is_benign(static_cast<ErrorCode>(i)), expected) << i;
  }
}

TEST(AppErrorJson, DetailKeyAlwaysPresentAndEscaped) {
  // With no detail the key is still written, with null as its value.
  EXPECT_EQ(app_error_to_json(AppError(ErrorCode::storage)).dump(),
            R"({"code":"storage","detail":null})");
  // The quote and the line break come back as JSON escapes, not as raw characters.
  EXPECT_EQ(app_error_to_json(AppError::with_detail(ErrorCode::unauthorized, "a\"b\nc")).dump(),
            R"({"code":"unauthorized","detail":"a\"b\nc"})");
  EXPECT_EQ(
      app_error_to_json(AppError(ErrorCode::invalid_settings, "taken:shortcut_protect")).dump(),
      R"({"code":"invalid_settings","detail":"taken:shortcut_protect"})");
}

Result<int> half(int n) {
  if (n % 2)
    return AppError(ErrorCode::invalid_response, "odd");
  return n / 2;
}

Result<int> quarter(int n) {
  // If half fails, quarter returns its error at once and the second half is never called.
  VELAMARK_ASSIGN_OR_RETURN(int h, half(n));
  return half(h);
}

TEST(Result, CarriesValueOrErrorThroughTheHelpers) {
  EXPECT_EQ(quarter(8).value(), 2);
  // 6 halves to 3, which is odd, so the error comes from the second half call.
  auto failed = quarter(6);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), AppError(ErrorCode::invalid_response, "odd"));
  // An AppError converts directly to a failed Status.
  Status s = AppError(ErrorCode::busy);
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(ok_status().ok());
}

}  // namespace
}  // namespace velamark
