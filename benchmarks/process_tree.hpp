#pragma once

// The processes of a tree and their proportional set sizes, for the benchmarks that weigh the
// program together with the processes it started (its page helper and web processes).
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velamark::bench {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parent of each running process.
inline std::map<int, int> parents() {
  std::map<int, int> result;
  DIR* proc = opendir("/proc");
  if (!proc)
    return result;
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0)
      continue;
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // "PID (NAME) STATE PPID ...": the name may hold blanks and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos)
      continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2)
      result[pid] = parent;
  }
  closedir(proc);
  return result;
}

// `root` and every process below it.
inline std::vector<int> process_tree(int root) {
  const auto parent_of = parents();
  std::vector<int> members{root};
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (const auto& [pid, parent] : parent_of) {
      if (parent == members[i])
        members.push_back(pid);
    }
  }
  return members;
}

// A field of /proc/PID/smaps_rollup or /proc/PID/status ("Pss", "RssAnon"...) in KiB, 0 when
// the process is gone.
inline long long process_kib(int pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string word;
  long long value = 0;
  while (in >> word) {
    if (word == key + ":") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

inline long long pss_kib(int pid) {
  return process_kib(pid, "smaps_rollup", "Pss");
}

inline std::string process_name(int pid) {
  std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n')
    name.pop_back();
  return name;
}

}  // namespace velamark::bench
