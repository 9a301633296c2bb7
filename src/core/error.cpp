/*
 * Gives each ErrorCode its name and renders errors as JSON and as stream text. Names come from one
 * table indexed by the enum's numeric value. serialize_error_code, app_error_to_json and both
 * stream operators all go through error_code_name.
 */
#include "core/error.hpp"

#include <array>
#include <ostream>

namespace velamark {

namespace {
// Position must equal the enum value, so a code added to the enum needs its name added here at the
// same place.
constexpr std::array<std::string_view, kErrorCodeCount> kNames = {
    "unauthorized",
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
    "storage",
};
}  // namespace

std::string_view error_code_name(ErrorCode code) {
  auto index = static_cast<std::size_t>(code);
  // A value outside the table, reachable only by casting an arbitrary byte, is named "storage"
  // rather than read out of bounds.
  return index < kNames.size() ? kNames[index] : std::string_view("storage");
}

nlohmann::ordered_json serialize_error_code(ErrorCode code) {
  return nlohmann::ordered_json(std::string(error_code_name(code)));
}

nlohmann::ordered_json app_error_to_json(const AppError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = std::string(error_code_name(error.code));
  if (error.detail) {
    out["detail"] = *error.detail;
  } else {
    // An explicit null keeps the key, so a reader gets {"code":"busy","detail":null} rather than a
    // missing field.
    out["detail"] = nullptr;
  }
  return out;
}

bool is_benign(ErrorCode code) {
  // The listed cases fall through to one true; any other code, including one added later, is not
  // benign unless listed here.
  switch (code) {
    case ErrorCode::clipboard_empty:
    case ErrorCode::nothing_to_restore:
    case ErrorCode::capture_cancelled:
    case ErrorCode::busy:
      return true;
    default:
      return false;
  }
}

std::ostream& operator<<(std::ostream& out, ErrorCode code) {
  return out << error_code_name(code);
}

std::ostream& operator<<(std::ostream& out, const AppError& error) {
  out << error.code;
  // A quota error with detail "daily" prints quota(daily).
  if (error.detail)
    out << '(' << *error.detail << ')';
  return out;
}

}  // namespace velamark
