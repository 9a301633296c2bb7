/*
 * Runs run_activity_indicator on its own thread against a ManualClock, so each 125 ms tick happens
 * only when the test takes it, and a RecordingTarget keeps every state and tooltip that is
 * painted. The tests count the clock's sleeps to know that the indicator has finished a tick
 * before they check what it painted. The remaining tests query ActivityTracker snapshots directly:
 * which error codes count as failures, how long a failure shows, and how guards end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "activity/activity_indicator.hpp"
#include "activity/activity_tracker.hpp"
#include "support/manual_clock.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// Records what the indicator paints and lets the test wait for the n-th painting.
class RecordingTarget : public IndicatorTarget {
 public:
  // Runs on the indicator thread; the notify wakes a wait_for blocked in the test thread.
  void show(const IndicatorState& state, std::string_view tooltip) override {
    std::lock_guard lock(mutex_);
    shown_.push_back({state, std::string(tooltip)});
    changed_.notify_all();
  }
  struct Shown {
    IndicatorState state;
    std::string tooltip;
  };
  std::vector<Shown> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Gives up after five real seconds and returns what was painted so far, so the caller's size
    // assertion reports a missing painting instead of hanging.
    changed_.wait_for(lock, 5s, [&] { return shown_.size() >= count; });
    return shown_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return shown_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Shown> shown_;
};

class IndicatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    indicator_ = std::jthread(
        [this](std::stop_token stop) { run_activity_indicator(tracker_, target_, stop); });
  }
  // Moves time on by one tick and waits until the indicator has gone back to sleep.
  void tick() {
    clock_->advance(125ms);
    ++sleeps_;
    // sleeps_ is the running total of sleeps begun since the clock was made; reaching it means the
    // indicator woke from the previous sleep and started the next.
    ASSERT_TRUE(clock_->wait_for_sleeps(sleeps_));
  }
  void expect_sleeping() {
    ++sleeps_;
    ASSERT_TRUE(clock_->wait_for_sleeps(sleeps_));
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<ActivityTracker> tracker_ = std::make_shared<ActivityTracker>(clock_);
  RecordingTarget target_;
  int sleeps_ = 0;
  // Declared last so it is destroyed first: stop is requested and the thread joined before target_
  // and tracker_, which it uses, go away; the clock's sleep also wakes on that stop request.
  std::jthread indicator_;
};

TEST_F(IndicatorTest, DelayedEntryShowsBusyFromTheFirstTickAfterItsDelayAndAnimates) {
  auto guard = activity_begin(tracker_, 300ms);
  expect_sleeping();  // not visible yet, but the indicator ticks
  tick();             // 125 ms
  tick();             // 250 ms
  EXPECT_EQ(target_.count(), 0u);
  tick();  // 375 ms: visible; three sleeps done, so frame 3
  tick();
  auto shown = target_.wait_for(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].state, (IndicatorState{TrayIconKind::busy, 3}));
  EXPECT_EQ(shown[0].tooltip, "Velamark — analisi in corso…");
  EXPECT_EQ(shown[1].state, (IndicatorState{TrayIconKind::busy, 4}));

  activity_finish(std::move(guard));
  clock_->advance(125ms);  // the sleep is not cut short by the finish
  shown = target_.wait_for(3);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].state, (IndicatorState{TrayIconKind::idle, 0}));
  EXPECT_EQ(shown[2].tooltip, "Velamark — protezione dati");
}

TEST_F(IndicatorTest, QuickSuccessNeverChangesTheIcon) {
  {
    auto guard = activity_begin(tracker_, 300ms);
    expect_sleeping();
    tick();
  }  // dropped without an explicit finish
  clock_->advance(125ms);
  ASSERT_TRUE(clock_->wait_for_no_sleepers());
  // Whatever the indicator does next, the first thing it paints is this visible entry.
  auto next = activity_begin(tracker_, 0ms);
  auto shown = target_.wait_for(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].state.kind, TrayIconKind::busy);
}

TEST_F(IndicatorTest, FailureShowsForThreeSecondsThenIdle) {
  activity_mark_error(*tracker_, ErrorCode::network);
  auto shown = target_.wait_for(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].state.kind, TrayIconKind::failed);
  EXPECT_EQ(shown[0].tooltip, "Velamark — analisi non riuscita");
  // Accounts for the sleep that follows the failed painting, so each tick below waits for exactly
  // one new sleep.
  expect_sleeping();
  for (int i = 0; i < 23; ++i)
    tick();  // 2.875 s: still failed
  EXPECT_EQ(target_.count(), 1u);
  clock_->advance(125ms);  // 3 s: over
  shown = target_.wait_for(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].state.kind, TrayIconKind::idle);
}

TEST_F(IndicatorTest, BusyWinsOverFailureAndOverlappingEntriesKeepTheAnimation) {
  auto first = activity_begin(tracker_, 0ms);
  auto second = activity_begin(tracker_, 0ms);
  // The result is unused; this only blocks until the first busy painting appears, so paintings and
  // sleeps line up before the error is marked.
  target_.wait_for(1);
  expect_sleeping();
  activity_mark_error(*tracker_, ErrorCode::engine);
  // One guard still in flight keeps the state busy, so the engine error marked above stays hidden
  // behind it.
  first.finish();
  tick();  // frame 1, still busy
  auto shown = target_.wait_for(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].state, (IndicatorState{TrayIconKind::busy, 1}));
  second.finish();
  tick();  // only now does the failure show
  shown = target_.wait_for(3);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].state.kind, TrayIconKind::failed);
}

TEST(ActivityTracker, BenignOutcomesAreNoFailureForTheTray) {
  auto clock = std::make_shared<ManualClock>();
  ActivityTracker tracker(clock);
  for (ErrorCode code : {ErrorCode::clipboard_empty, ErrorCode::nothing_to_restore,
                         ErrorCode::capture_cancelled, ErrorCode::busy}) {
    activity_mark_error(tracker, code);
    EXPECT_FALSE(tracker.snapshot(clock->now()).failure_showing);
  }
  activity_mark_error(tracker, ErrorCode::storage);
  EXPECT_TRUE(tracker.snapshot(clock->now()).failure_showing);
  clock->advance(2s);
  activity_mark_error(tracker, ErrorCode::timeout);  // a later mark replaces the earlier
  // The timeout mark at 2 s restarts the 3 s window: at 4.5 s it still shows, although the storage
  // mark alone would have ended at 3 s, and at 5 s it is over.
  clock->advance(2500ms);
  EXPECT_TRUE(tracker.snapshot(clock->now()).failure_showing);
  clock->advance(500ms);
  EXPECT_FALSE(tracker.snapshot(clock->now()).failure_showing);
}

TEST(ActivityTracker, GuardsEndExactlyOnceAndIdsAreUnique) {
  auto clock = std::make_shared<ManualClock>();
  auto tracker = std::make_shared<ActivityTracker>(clock);
  auto a = activity_begin(tracker, 0ms);
  auto b = activity_begin(tracker, 300ms);
  EXPECT_NE(a.id(), b.id());
  auto moved = std::move(a);
  a.finish();  // the moved-from guard owns nothing
  EXPECT_TRUE(tracker->snapshot(clock->now()).visible_in_flight);
  moved.finish();
  // A second finish on the same guard must change nothing.
  moved.finish();
  auto seen = tracker->snapshot(clock->now());
  EXPECT_FALSE(seen.visible_in_flight);
  // any_in_flight includes b before its 300 ms delay has passed; visible_in_flight does not.
  EXPECT_TRUE(seen.any_in_flight);
  clock->advance(300ms);
  EXPECT_TRUE(tracker->snapshot(clock->now()).visible_in_flight);
}

}  // namespace
}  // namespace velamark
