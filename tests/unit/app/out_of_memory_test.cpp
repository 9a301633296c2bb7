// Work that runs out of memory ends with its own failure and leaves the program running.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "action_fixture.hpp"
#include "app/review.hpp"
#include "app/toasts.hpp"
#include "command_helpers.hpp"

namespace {

// While not 0, every allocation of this many bytes or more through operator new fails, on every
// thread, as when memory runs out in the middle of large work.
std::atomic<std::size_t> fail_allocations_from{0};

}  // namespace

void* operator new(std::size_t size) {
  const std::size_t limit = fail_allocations_from.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit)
    throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size))
    return block;
  throw std::bad_alloc();
}
// Kept out of line: inlined where a block from operator new is given back, the free() would
// look to the compiler like a mismatched release (-Wmismatched-new-delete), though every block
// here comes from malloc.
[[gnu::noinline]] void operator delete(void* block) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace velamark {
namespace {

using testing::failure_of;
using testing::solid_png;
using testing::wait_answered;

class MemoryRunsOut {
 public:
  explicit MemoryRunsOut(std::size_t from) { fail_allocations_from = from; }
  ~MemoryRunsOut() { fail_allocations_from = 0; }
};

class OutOfMemoryTest : public testing::ActionFixture {
 protected:
  testing::FakeShell::Call call(const std::string& command, const std::string& args) {
    auto placed = shell.call_command("review", command, args);
    EXPECT_TRUE(wait_answered(placed)) << command;
    return placed;
  }
};

TEST_F(OutOfMemoryTest, ReviewCommandsAnswerCaptureFailed) {
  // Decoding either layer takes 4 MiB.
  RedactedImage redaction;
  redaction.png_bytes = solid_png(1024, 1024, 200);
  redaction.confirmed_png = solid_png(1024, 1024, 10);
  redaction.protected_areas = {{"text:1", "PERSON", {0.0, 0.0, 0.5, 0.5}}};
  redaction.entity_count = 1;
  open_review_window(*app, redaction, dir / "foto.png");
  const std::string reveal = R"({"covered":[],"drawn":[],"shown":["text:1"]})";
  for (const char* command : {"preview_review", "copy_review", "save_review"}) {
    SCOPED_TRACE(command);
    MemoryRunsOut memory(std::size_t{1} << 20);
    EXPECT_EQ(failure_of(call(command, reveal)), "capture_failed/join");
  }
  EXPECT_EQ(failure_of(call("preview_review", reveal)), "(ok)");  // with memory again
}

TEST_F(OutOfMemoryTest, ACommandWhoseWorkThrowsAnswersWithItsOwnFailure) {
  const std::pair<const char*, const char*> cases[] = {
      {"preview_review", "capture_failed/join"},
      {"reset_permission", "permission_reset/ScreenCapture"},
      {"login", "(shell)"},      // a task command without a failure of its own
      {"get_state", "(shell)"},  // on the main thread
  };
  for (const auto& [command, expected] : cases) {
    SCOPED_TRACE(command);
    app->commands().add(command, [](CommandCall&) -> CommandResult { throw std::bad_alloc(); });
    EXPECT_EQ(failure_of(call(command, "{}")), expected);
  }
}

TEST_F(OutOfMemoryTest, AnActionWhoseRoadThrowsEndsWithAFailureToast) {
  clipboard.set_text("Mario Rossi");
  clipboard.on_read = [](testing::FakeClipboard&) { throw std::bad_alloc(); };
  for (Action action : {Action::protect, Action::restore}) {
    action_task(*app, action);
    ASSERT_FALSE(toasts().empty());
    EXPECT_EQ(toasts().back(), serialize_toast(ToastPayload{action, false, "unsafe", 0, {}, {}}));
    EXPECT_TRUE(tray_failure_showing());
    EXPECT_FALSE(state()->busy_flag.load());
    EXPECT_FALSE(anything_in_flight());
  }
  EXPECT_EQ(clipboard.text(), "Mario Rossi");
}

}  // namespace
}  // namespace velamark
