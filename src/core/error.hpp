#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velamark {

// The thirty error codes; the numbering is part of the contract, only the names leave the
// native side.
enum class ErrorCode : std::uint8_t {
  unauthorized = 0,
  forbidden,
  quota,
  rate_limited,
  too_large,
  blocked,
  engine,
  timeout,
  network,
  invalid_response,
  unsafe,
  auth_state,
  auth_cancelled,
  auth_failed,
  not_logged_in,
  clipboard_empty,
  clipboard_changed,
  clipboard_unavailable,
  nothing_to_restore,
  no_context,
  capture_cancelled,
  capture_permission,
  capture_failed,
  image_unsupported,
  no_text_found,
  busy,
  invalid_settings,
  system_settings,
  permission_reset,
  storage,
};

inline constexpr int kErrorCodeCount = 30;

// The error value of every fallible operation: a code and an optional machine word.
struct AppError {
  ErrorCode code;
  std::optional<std::string> detail;

  explicit AppError(ErrorCode c) : code(c) {}
  AppError(ErrorCode c, std::string_view d) : code(c), detail(std::string(d)) {}

  // An error whose detail is a copy of `detail` (always present).
  static AppError with_detail(ErrorCode c, std::string_view detail) { return AppError(c, detail); }

  friend bool operator==(const AppError&, const AppError&) = default;
};

std::string_view error_code_name(ErrorCode code);

// The code's name as a JSON string value.
nlohmann::ordered_json serialize_error_code(ErrorCode code);

// {"code": name, "detail": text or null}; the detail key is always present.
nlohmann::ordered_json app_error_to_json(const AppError& error);

// Codes that mean nothing was done for an ordinary reason; only the tray's failure mark
// treats them as a group.
bool is_benign(ErrorCode code);

// "code" or "code(detail)": readable failures in test output.
std::ostream& operator<<(std::ostream& out, const AppError& error);
std::ostream& operator<<(std::ostream& out, ErrorCode code);

}  // namespace velamark
