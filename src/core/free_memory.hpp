#pragma once

#include <cstddef>

namespace velamark {

// Blocks of at least this size get pages of their own, handed back to the system when freed.
inline constexpr std::size_t kOwnPagesThreshold = 256 * 1024;

// Called once at the start, before any thread is made. A screenshot's pictures, its base64 and
// the service's reply are blocks of megabytes made and freed on worker threads. Left to itself
// the allocator takes the size of a freed large block as its new limit for blocks with pages of
// their own, so from the first review on every later picture is carved out of a thread's heap,
// and each heap keeps what it once held: the program grows with every review and never comes
// back. A fixed limit keeps every large block on pages of its own.
void keep_large_blocks_on_own_pages();

// Hands the allocator's free pages back to the system, in every thread's heap.
void return_free_memory();

}  // namespace velamark
