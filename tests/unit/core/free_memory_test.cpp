#include "core/free_memory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime.hpp"

namespace velamark {
namespace {

// The process's resident anonymous memory in KiB.
long rss_anon_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0)
      return std::stol(line.substr(8));
  }
  return -1;
}

// A block of `size` bytes, every page written, as a decoded picture or a reply is.
std::unique_ptr<char[]> touched_block(std::size_t size) {
  std::unique_ptr<char[]> block(new char[size]);
  std::memset(block.get(), 0x5a, size);
  // The block is really made and written, whatever the optimiser sees of its use.
  asm volatile("" : : "r"(block.get()) : "memory");
  return block;
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// What a run of reviews does to the heaps: on the runtime's workers, a reply of megabytes and
// its picture are made, something small made after them outlives them (a log line, a cache
// entry), and the large blocks are freed; each review's picture is a little larger than the
// last. After the first large block freed, these blocks must not stay with the process.
TEST(FreeMemory, PicturesFreedOnWorkersLeaveNothingBehind) {
  keep_large_blocks_on_own_pages();
  Runtime runtime;
  // A first large block, made and freed, as the first screenshot's capture is.
  runtime.run_blocking([] { touched_block(24u << 20).reset(); });
  std::vector<std::unique_ptr<std::string>> outliving;
  const long before = rss_anon_kib();
  for (int review = 0; review < 30; ++review) {
    runtime.run_blocking([&] {
      const std::size_t grow = std::size_t(review) * (96u << 10);
      auto reply = touched_block((5u << 20) + grow);
      auto picture = touched_block((8u << 20) + grow);
      outliving.push_back(std::make_unique<std::string>(100, 'x'));
      return 0;
    });
  }
  const long after = rss_anon_kib();
  EXPECT_LE(after - before, 4 * 1024) << "KiB before " << before << ", after " << after;
}
#endif

}  // namespace
}  // namespace velamark
