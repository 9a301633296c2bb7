/*
 * Checks that run_in_parallel, given a task count and a callable that takes the task index, lets
 * an exception from one task escape to the caller only after every other task has run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "image/parallel.hpp"

namespace velamark::image_detail {
namespace {

TEST(RunInParallel, AFailingTaskReachesTheCallerAfterTheOthersRan) {
  constexpr std::size_t kTasks = 64;
  // The throwing task sits first, in the middle and last. The other 63 tasks must all have counted
  // either way.
  for (std::size_t failing : {std::size_t{0}, std::size_t{17}, kTasks - 1}) {
    std::atomic<std::size_t> ran{0};
    EXPECT_THROW(run_in_parallel(kTasks,
                                 [&](std::size_t task) {
                                   if (task == failing)
                                     throw std::bad_alloc();
                                   ++ran;
                                 }),
                 std::bad_alloc)
        << failing;
    EXPECT_EQ(ran.load(), kTasks - 1) << failing;
  }
}

}  // namespace
}  // namespace velamark::image_detail
