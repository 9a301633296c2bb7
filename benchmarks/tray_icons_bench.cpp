// The tray's icon folder at start: writing the pictures that the build drew, against drawing
// them at start as the program did before.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "activity/tray_artwork.hpp"
#include "app/tray.hpp"

namespace velamark {
namespace {

// A folder on the runtime folder's file system (a tmpfs on a desktop), like the program's.
std::filesystem::path scratch_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string pattern =
      std::string(runtime && runtime[0] == '/' ? runtime : "/dev/shm") + "/velamark-bench-XXXXXX";
  if (!mkdtemp(pattern.data()))
    return {};
  return pattern;
}

void BM_WriteTrayIconFolder(benchmark::State& state) {
  const std::filesystem::path folder = scratch_folder();
  for (auto _ : state) {
    if (!write_tray_icons(folder / "tray").ok())
      state.SkipWithError("cannot write the icon folder");
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteTrayIconFolder)->Unit(benchmark::kMillisecond);

void BM_DrawTrayIconFolder(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(render_tray_icon_files());
}
BENCHMARK(BM_DrawTrayIconFolder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velamark
