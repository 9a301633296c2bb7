#pragma once

#include <cstddef>
#include <functional>

namespace velamark::image_detail {

// Runs task(0) … task(count − 1) spread over the machine's cores (the calling thread takes part)
// and returns when all have finished. When a task throws (out of memory, say), the others still
// run and the first exception is thrown again here, on the calling thread. When no extra thread
// can be started the tasks simply run on the calling thread.
void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace velamark::image_detail
