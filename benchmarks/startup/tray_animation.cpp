// The cost of the busy animation on the tray icon: the icon "main" changes to the next busy
// frame every 125 ms, as the tray indicator does, for SECONDS seconds (default 10). Prints the
// process's CPU time per change. Needs a tray host: benchmarks/startup/animation.sh.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "activity/tray_artwork.hpp"
#include "app/tray.hpp"
#include "shell/system_shell.hpp"

namespace {

double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velamark;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  SystemShellConfig config;
  config.app_id = "it.velamark.trayanimation";
  auto shell = make_system_shell(config);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path icons =
      std::filesystem::path(runtime ? runtime : "/tmp") / "velamark-tray-animation";
  std::thread animator;
  const int code = shell->run({"tray-animation"}, [&]() -> Status {
    VELAMARK_TRY(write_tray_icons(icons));
    TrayOptions tray;
    tray.id = "main";
    tray.icon_folder = icons.string();
    tray.icon = tray_icon_name(TrayIconKind::idle);
    tray.menu = {MenuItem::action("quit", "Esci da Velamark")};
    VELAMARK_TRY(shell->create_tray(tray));
    animator = std::thread([&] {
      // A first sweep lets the host and the icon settle; the next ones are measured.
      const int changes = seconds * 8;
      double start = 0;
      for (int i = 0; i < 8 + changes; ++i) {
        if (i == 8)
          start = cpu_ms();
        shell->set_tray_icon("main", tray_icon_name(TrayIconKind::busy, i % kBusyFrameCount));
        std::this_thread::sleep_for(std::chrono::milliseconds(125));
      }
      const double spent = cpu_ms() - start;
      std::printf("%d changes in %d s: %.1f ms CPU, %.0f us a change (%.2f%% of one core)\n",
                  changes, seconds, spent, spent * 1e3 / changes, spent / (seconds * 10.0));
      shell->exit(0);
    });
    return ok_status();
  });
  if (animator.joinable())
    animator.join();
  std::filesystem::remove_all(icons);
  return code;
}
