#pragma once

#include <chrono>
#include <cstdint>

namespace velamark {

// Whole seconds since 1970-01-01 00:00:00 UTC, fractions dropped; 0 for an earlier instant.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point when);

// The wall clock in whole Unix seconds: the time of restore contexts and token expiry.
std::uint64_t unix_now();

}  // namespace velamark
