#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <thread>

#include "core/runtime.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, ALongTaskDoesNotHoldUpTheOthersAndStopEndsItsSleep) {
  auto runtime = std::make_unique<Runtime>();
  Runtime* rt = runtime.get();
  std::promise<bool> long_task_woke;
  rt->spawn(
      [rt, &long_task_woke] { long_task_woke.set_value(rt->sleep_for(std::chrono::hours(1))); });
  std::promise<std::thread::id> quick;
  runtime->spawn([&] { quick.set_value(std::this_thread::get_id()); });
  auto quick_done = quick.get_future();
  ASSERT_EQ(quick_done.wait_for(5s), std::future_status::ready);
  EXPECT_NE(quick_done.get(), std::this_thread::get_id());
  EXPECT_EQ(runtime->run_blocking([] { return 42; }), 42);
  auto woke = long_task_woke.get_future();
  runtime.reset();  // asks to stop: the hour-long sleep ends at once, and the threads are joined
  ASSERT_EQ(woke.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(woke.get());
}

TEST(Runtime, ATaskThatThrowsEndsAloneAndTheOthersGoOn) {
  Runtime runtime;
  runtime.spawn([] { throw std::bad_alloc(); });
  std::promise<void> later;
  runtime.spawn([&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
  // Work waited for on the blocking pool brings its exception back to the one who waits.
  EXPECT_THROW(runtime.run_blocking([]() -> int { throw std::bad_alloc(); }), std::bad_alloc);
}

TEST(Notify, KeepsAtMostOnePermit) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();
  std::stop_source stop;
  EXPECT_TRUE(notify.wait(stop.get_token()));  // the stored permit
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_FALSE(notify.wait(stop.get_token()));  // no second permit: only the stop ends it
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);
  stop.request_stop();
  waiter.join();
  EXPECT_TRUE(returned);
}

TEST(SteadyClockSleep, WakesAtItsDeadline) {
  SteadyClock clock;
  std::stop_source stop;
  const auto start = clock.now();
  EXPECT_TRUE(clock.sleep_until(start + 30ms, stop.get_token()));
  EXPECT_GE(clock.now() - start, 30ms);
}

}  // namespace
}  // namespace velamark
