#include <gtest/gtest.h>

#include <ctime>

#include "core/clock.hpp"

namespace velamark {
namespace {

using std::chrono::system_clock;

TEST(UnixClock, WholeSecondsSinceTheEpochAndZeroBefore) {
  using namespace std::chrono_literals;
  EXPECT_EQ(unix_seconds(system_clock::time_point{}), 0u);
  EXPECT_EQ(unix_seconds(system_clock::time_point{1999ms}), 1u);
  EXPECT_EQ(unix_seconds(system_clock::time_point{1'700'000'000s + 999ms}), 1'700'000'000u);
  EXPECT_EQ(unix_seconds(system_clock::time_point{-1ms}), 0u);
  EXPECT_EQ(unix_seconds(system_clock::time_point{-86'400s * 365}), 0u);
}

TEST(UnixClock, NowFollowsTheSystemClock) {
  // time() may read a coarser clock that lags the precise one by a tick, so a second boundary
  // can fall between the two readings: allow one second either way.
  auto before = static_cast<std::uint64_t>(std::time(nullptr));
  auto now = unix_now();
  auto after = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_GE(now + 1, before);
  EXPECT_LE(now, after + 1);
}

}  // namespace
}  // namespace velamark
