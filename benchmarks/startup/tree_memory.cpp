// The memory of a process tree for the start-up benchmark:
//
//   velamark_tree_memory PID
//
// prints one "process PID NAME PSS_KIB" line for PID and each of its descendants, then
//   pss_kib N        the sum of their proportional set sizes (a page shared with K processes
//                    counts 1/K: it falls when other programs map the same libraries)
//   distinct_kib N   the physical pages mapped by the tree, each counted once however many of
//                    its processes map it (unmoved by other programs; needs root to read page
//                    frame numbers, else "distinct_kib unknown")
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "process_tree.hpp"

using namespace velamark::bench;

namespace {

// Adds the frame numbers of the pages `pid` has in memory; false when they cannot be read.
bool add_frames(int pid, std::unordered_set<std::uint64_t>& frames) {
  const std::string base = "/proc/" + std::to_string(pid);
  int pagemap = open((base + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (pagemap < 0)
    return false;
  const long page = sysconf(_SC_PAGESIZE);
  bool readable = false, any_present = false;
  // Only mappings with resident pages are read: the web engine reserves tens of gigabytes of
  // address space that it never touches.
  std::ifstream smaps(base + "/smaps");
  std::string line;
  std::uint64_t start = 0, end = 0;
  std::vector<std::uint64_t> entries;
  while (std::getline(smaps, line)) {
    unsigned long long a = 0, b = 0;
    long long rss = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &a, &b) == 2 && line.find('-') < line.find(' ')) {
      start = a;
      end = b;
    } else if (std::sscanf(line.c_str(), "Rss: %lld kB", &rss) == 1 && rss > 0) {
      entries.resize((end - start) / static_cast<std::uint64_t>(page));
      const off_t offset = static_cast<off_t>(start / static_cast<std::uint64_t>(page) * 8);
      const ssize_t want = static_cast<ssize_t>(entries.size() * 8);
      if (pread(pagemap, entries.data(), static_cast<std::size_t>(want), offset) != want)
        continue;
      readable = true;
      for (std::uint64_t entry : entries) {
        if (!(entry >> 63))
          continue;  // not in memory
        any_present = true;
        std::uint64_t frame = entry & ((std::uint64_t{1} << 55) - 1);
        if (frame)
          frames.insert(frame);
      }
    }
  }
  close(pagemap);
  // Without the right to see frames every present page reads as frame 0.
  return readable && (!any_present || !frames.empty());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: velamark_tree_memory PID\n");
    return 2;
  }
  long long pss_total = 0;
  bool frames_known = true;
  std::unordered_set<std::uint64_t> frames;
  for (int pid : process_tree(std::atoi(argv[1]))) {
    const std::string name = process_name(pid);
    long long pss = pss_kib(pid);
    pss_total += pss;
    frames_known = add_frames(pid, frames) && frames_known;
    std::printf("process %d %s %lld\n", pid, name.c_str(), pss);
  }
  std::printf("pss_kib %lld\n", pss_total);
  if (frames_known)
    std::printf("distinct_kib %lld\n",
                static_cast<long long>(frames.size()) * sysconf(_SC_PAGESIZE) / 1024);
  else
    std::printf("distinct_kib unknown\n");
  return 0;
}
