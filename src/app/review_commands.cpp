/*
 * Serves the review page's four commands: get_review returns the current review's view, while
 * preview_review, copy_review and save_review each read the user's selection from the call,
 * compose the current review with it through render_review, and then return the image as a data
 * URL, put it on the clipboard, or write it as a protected copy of the source file. Each command
 * takes its own shared hold on the current review, so a review replaced meanwhile stays alive
 * until that command ends. After a composition that had to decode layers itself, render_review
 * queues prepare_review_layers_later so that later compositions find those layers in the review's
 * cache.
 */
#include "app/review_commands.hpp"

#include <exception>
#include <limits>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/app.hpp"
#include "app/review.hpp"
#include "files/protected_copy.hpp"

namespace velamark {

namespace fs = std::filesystem;

namespace {

// Null when the application has no state or holds no review; the returned pointer keeps that
// review alive even if another one becomes current meanwhile.
std::shared_ptr<ReviewState> current_review(App& app) {
  auto state = app.state();
  if (!state)
    return nullptr;
  return state->current_review.copy();
}

// An absent key yields none with no error recorded here. Examples: [3, -1] is refused on -1;
// [4294967296] is refused with the out-of-range message; [4294967295] passes.
std::optional<std::vector<std::uint32_t>> read_ids(CommandCall& call, std::string_view key) {
  const Json* value = call.value(key);
  if (!value)
    return std::nullopt;
  if (!value->is_array()) {
    call.argument_error(key, "expected an array of unsigned 32-bit integers");
    return std::nullopt;
  }
  std::vector<std::uint32_t> ids;
  for (const Json& item : *value) {
    // A signed JSON integer that is zero or more is accepted, a negative one is refused, and a
    // float such as 2.0 is refused because it is neither kind of integer.
    if (!item.is_number_unsigned() &&
        !(item.is_number_integer() && item.get<std::int64_t>() >= 0)) {
      call.argument_error(key, "expected an array of unsigned 32-bit integers");
      return std::nullopt;
    }
    const std::uint64_t id = item.get<std::uint64_t>();
    if (id > std::numeric_limits<std::uint32_t>::max()) {
      call.argument_error(key, "an id is out of range for an unsigned 32-bit integer");
      return std::nullopt;
    }
    ids.push_back(static_cast<std::uint32_t>(id));
  }
  return ids;
}

std::optional<std::vector<UserArea>> read_areas(CommandCall& call, std::string_view key) {
  const Json* value = call.value(key);
  if (!value)
    return std::nullopt;
  const auto refuse = [&]() -> std::optional<std::vector<UserArea>> {
    call.argument_error(key, "expected an array of arrays of four numbers");
    return std::nullopt;
  };
  if (!value->is_array())
    return refuse();
  std::vector<UserArea> areas;
  for (const Json& item : *value) {
    if (!item.is_array() || item.size() != 4)
      return refuse();
    UserArea area{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!item[i].is_number())
        return refuse();
      // Any JSON number, integer or float, is taken as a double; no range or ordering of the four
      // coordinates is checked here.
      area[i] = item[i].get<double>();
    }
    areas.push_back(area);
  }
  return areas;
}

std::optional<std::vector<std::string>> read_texts(CommandCall& call, std::string_view key) {
  const Json* value = call.value(key);
  if (!value)
    return std::nullopt;
  if (!value->is_array()) {
    call.argument_error(key, "expected an array of strings");
    return std::nullopt;
  }
  std::vector<std::string> texts;
  for (const Json& item : *value) {
    if (!item.is_string()) {
      call.argument_error(key, "expected an array of strings");
      return std::nullopt;
    }
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace

void prepare_review_layers_later(App& app, const std::shared_ptr<ReviewState>& review,
                                 bool with_confirmed) {
  // Only a weak reference is queued, so the waiting task does not keep a replaced review alive,
  // and the worker can tell whether the review still exists when its turn comes.
  std::weak_ptr<ReviewState> held = review;
  app.runtime().spawn([&app, held = std::move(held), with_confirmed] {
    // A review replaced or closed before its turn came is not worth the work; one replaced
    // while its layers are being made keeps them in its own cache, which goes with it.
    std::shared_ptr<ReviewState> review = held.lock();
    if (!review || current_review(app) != review)
      return;
    try {
      (void)app.runtime().run_blocking([&] {
        return prepare_review_layers(review->redaction, with_confirmed, *review->compose_cache);
      });
    } catch (...) {
      // Not kept: the next composition decodes the layers again.
    }
  });
}

std::optional<ReviewSelection> read_review_selection(CommandCall& call) {
  // All three readers run before the check, so a malformed key records its argument error even
  // when an earlier key already failed.
  auto covered = read_ids(call, "covered");
  auto drawn = read_areas(call, "drawn");
  auto shown = read_texts(call, "shown");
  if (!covered || !drawn || !shown)
    return std::nullopt;
  return ReviewSelection{std::move(*covered), std::move(*drawn), std::move(*shown)};
}

Result<Bytes> render_review(App& app, const ReviewSelection& selection) {
  auto state = app.state();
  std::shared_ptr<ReviewState> review = current_review(app);
  if (!state || !review)
    return AppError(ErrorCode::unsafe, "no_review");
  // Sets make repeated entries count once: covered [2, 2, 5] composes as {2, 5}.
  std::set<std::uint32_t> covered(selection.covered.begin(), selection.covered.end());
  std::set<std::string> shown(selection.shown.begin(), selection.shown.end());

  // The tray animates at once; the entry ends however this call ends.
  ActivityGuard activity = activity_begin(state->activity_tracker, std::chrono::milliseconds(0));
  // Starts as an error so that a throw from run_blocking still returns capture_failed "join" and
  // marks the tray.
  Result<Bytes> result = AppError(ErrorCode::capture_failed, "join");
  const bool with_confirmed = !shown.empty();
  // Must be computed here, before covered and shown are moved into the composing task below, which
  // would leave them empty.
  const bool needs_layers =
      selection_changes_image(review->redaction, covered, selection.drawn, shown);
  try {
    result = app.runtime().run_blocking(
        [review, covered = std::move(covered), drawn = selection.drawn, shown = std::move(shown)] {
          return compose_review(review->redaction, covered, drawn, shown, *review->compose_cache);
        });
  } catch (...) {
    // The composition ended without a result (it failed abnormally or was never run).
  }
  // A composition without the review's layers at hand decoded them whole (the confirmed one,
  // say, which the review does not prepare as it opens); they are kept for the next ones by a
  // worker of its own, after this reply.
  if (result.ok() && needs_layers && !review->compose_cache->settled(with_confirmed))
    prepare_review_layers_later(app, review, with_confirmed);
  // Only failures are marked; the activity is finished on every path that reaches the end, and the
  // guard ends it if the function leaves early.
  if (!result.ok())
    activity_mark_error(*state->activity_tracker, result.error().code);
  activity_finish(std::move(activity));
  return result;
}

void register_review_commands(CommandTable& table) {
  table.add("get_review", [](CommandCall& call) -> CommandResult {
    std::shared_ptr<ReviewState> review = current_review(call.app());
    // Null means no review is held, not an error.
    if (!review)
      return Json(nullptr);
    return review_view_json(review->review_view);
  });
  table.add("preview_review", [](CommandCall& call) -> CommandResult {
    auto selection = read_review_selection(call);
    // An unreadable selection returns null; the failure is carried by the argument error recorded
    // on the call.
    if (!selection)
      return Json(nullptr);
    VELAMARK_ASSIGN_OR_RETURN(Bytes png, render_review(call.app(), *selection));
    return Json(png_data_url(png));
  });
  table.add("copy_review", [](CommandCall& call) -> CommandResult {
    auto selection = read_review_selection(call);
    if (!selection)
      return Json(nullptr);
    auto state = call.state();
    if (!state)
      return Json(nullptr);
    VELAMARK_ASSIGN_OR_RETURN(Bytes png, render_review(call.app(), *selection));
    // An unset factory and a factory returning null both end as clipboard_unavailable, after the
    // image has already been rendered.
    auto clipboard = state->make_clipboard ? state->make_clipboard() : nullptr;
    if (!clipboard)
      return AppError(ErrorCode::clipboard_unavailable);
    VELAMARK_TRY(clipboard->write_image(png));
    return Json(nullptr);
  });
  table.add("save_review", [](CommandCall& call) -> CommandResult {
    auto selection = read_review_selection(call);
    if (!selection)
      return Json(nullptr);
    // The source is taken before rendering: a screenshot has none and nothing is rendered.
    std::shared_ptr<ReviewState> review = current_review(call.app());
    if (!review || !review->source_path)
      return AppError(ErrorCode::unsafe, "no_source");
    const fs::path source = *review->source_path;
    // The local hold is dropped because render_review takes the current review again by itself;
    // the source path stays the one copied above.
    review.reset();
    VELAMARK_ASSIGN_OR_RETURN(Bytes png, render_review(call.app(), *selection));
    // Starts as an error so that a throw from run_blocking leaves capture_failed "write" as the
    // reply.
    Result<fs::path> written = AppError(ErrorCode::capture_failed, "write");
    try {
      // Capturing by reference is fine because run_blocking waits for the task before png and
      // source go out of scope.
      written = call.app().runtime().run_blocking([&] {
        return write_protected_copy(
            source, "png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
      });
    } catch (...) {
      // Never run: the file was not written.
    }
    if (!written.ok())
      return std::move(written).error();
    std::error_code ignored;
    // Errors are ignored: when resolving yields an empty path, the written path itself is
    // revealed, and the reveal's result is not checked.
    const fs::path shown_path = fs::weakly_canonical(fs::absolute(*written, ignored), ignored);
    (void)call.app().shell().reveal_file(shown_path.empty() ? *written : shown_path);
    // Only the file name goes back to the page, not the full path.
    return Json(written->filename().string());
  });
}

}  // namespace velamark
