#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/result.hpp"

namespace velamark {

// Items per data type, ordered by name.
using TypeCounts = std::map<std::string, std::uint32_t>;

// What a successful action reports on its toast.
struct ActionSuccess {
  std::uint32_t count = 0;
  TypeCounts counts;

  friend bool operator==(const ActionSuccess&, const ActionSuccess&) = default;
};

// What one road of the action task yields: its figures, or the error that ended it.
using ActionOutcome = Result<ActionSuccess>;

}  // namespace velamark
