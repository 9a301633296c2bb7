#include "platform/linux/code_pages.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace velamark::gtk {
namespace {

// The resident KiB of this process's mappings of FILE with the permissions PERMS ("r-xp").
long resident_kib(const std::string& file, const std::string& perms) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  long total = 0;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first, second;
    fields >> first >> second;
    if (first.back() != ':')
      inside = second == perms && line.find(file) != std::string::npos;
    else if (inside && first == "Rss:")
      total += std::stol(second);
  }
  return total;
}

// libcurl with its TLS libraries, as the program loads it at its first request.
TEST(CodePages, LibrariesCodeIsLetGoAndComesBackUnchangedWithTheLibrariesState) {
  void* curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(curl, nullptr) << dlerror();
  using Version = const char* (*)();
  using GlobalInit = int (*)(long);
  using EasyInit = void* (*)();
  using EasyCleanup = void (*)(void*);
  auto version = reinterpret_cast<Version>(dlsym(curl, "curl_version"));
  auto global_init = reinterpret_cast<GlobalInit>(dlsym(curl, "curl_global_init"));
  auto easy_init = reinterpret_cast<EasyInit>(dlsym(curl, "curl_easy_init"));
  auto easy_cleanup = reinterpret_cast<EasyCleanup>(dlsym(curl, "curl_easy_cleanup"));
  ASSERT_TRUE(version && global_init && easy_init && easy_cleanup);
  ASSERT_EQ(global_init(3 /* CURL_GLOBAL_ALL */), 0);
  const std::string before = version();
  ASSERT_GT(resident_kib("libcurl.so", "r-xp"), 0);
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  ASSERT_GT(resident_kib(executable, "r-xp"), 0);

  EXPECT_GT(release_code_pages(), 0u);
  EXPECT_EQ(resident_kib("libcurl.so", "r-xp"), 0);
  EXPECT_EQ(resident_kib("libssl.so", "r-xp"), 0);
  EXPECT_GT(resident_kib(executable, "r-xp"), 0) << "the program's own code was let go";

  // The code comes back as it was, and what the library keeps in its data is still there: a
  // handle needs the global state set up before.
  EXPECT_EQ(version(), before);
  void* handle = easy_init();
  EXPECT_NE(handle, nullptr);
  easy_cleanup(handle);
  EXPECT_GT(resident_kib("libcurl.so", "r-xp"), 0);
}

}  // namespace
}  // namespace velamark::gtk
