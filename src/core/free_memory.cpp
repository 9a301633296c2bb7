#include "core/free_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velamark {

void keep_large_blocks_on_own_pages() {
#if defined(__GLIBC__)
  // Setting the limit also stops the allocator from moving it (and the trim limit with it).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesThreshold));
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace velamark
