#pragma once

#include <cstdint>
#include <memory>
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
struct ReviewState;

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

// Keeps the layers of `review` that its compositions would otherwise decode whole (the
// confirmed one too with `with_confirmed`) by a worker of its own, on the blocking pool; the
// caller does not wait. Skipped when `review` is no longer the current review by the time the
// worker starts. Compositions meanwhile give the same bytes: one that comes while the layers
// are being made waits for them.
void prepare_review_layers_later(App& app, const std::shared_ptr<ReviewState>& review,
                                 bool with_confirmed);

// get_review, preview_review, copy_review and save_review.
void register_review_commands(CommandTable& table);

}  // namespace velamark
