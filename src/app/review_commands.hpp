#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/result.hpp"
#include "flows/review_compose.hpp"

namespace velamark {

class App;
class CommandCall;
class CommandTable;

// What the user chose on the review page: review areas to cover, rectangles drawn and confirmed
// detections to reveal. Repeated ids count once.
struct ReviewSelection {
  std::vector<std::uint32_t> covered;
  std::vector<UserArea> drawn;
  std::vector<std::string> shown;
};

// Reads `covered`, `drawn` and `shown` (all required); a missing or mistyped one is recorded as
// the call's argument error and none is returned.
std::optional<ReviewSelection> read_review_selection(CommandCall& call);

// The current review composed with the selection on the blocking pool, with the tray showing the
// work from the start. `unsafe` "no_review" when there is no review; the review itself is never
// changed.
Result<Bytes> render_review(App& app, const ReviewSelection& selection);

// get_review, preview_review, copy_review and save_review.
void register_review_commands(CommandTable& table);

}  // namespace velamark
