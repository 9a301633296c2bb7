#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/action.hpp"

namespace velamark {

// One toast: the outcome of an action or a file, or the pointer to the tray after onboarding.
struct ToastPayload {
  Action action = Action::protect;
  bool ok = false;
  std::optional<std::string> code;  // the error code's name when it failed
  std::uint32_t count = 0;
  std::map<std::string, std::uint32_t> counts;  // ascending byte order of the type names
  std::optional<std::uint16_t> here;            // the pointing toast's arrow position

  friend bool operator==(const ToastPayload&, const ToastPayload&) = default;
};

// Compact JSON, keys in the order action, ok, code, count, counts, then here when present.
std::string serialize_toast(const ToastPayload& toast);

}  // namespace velamark
