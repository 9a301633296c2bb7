// A small program on the system shell, without the application: the second launch of the
// single-instance test and the restart test.
//
//   VELAMARK_TEST_APP_ID   the application identifier (one per test)
//   VELAMARK_TEST_MARKER   a file this program appends a line to when it runs as the first
//                          instance: "started ARGS..."
// Arguments: "--restart-once" restarts the program once (the restarted run has no arguments
// and ends at once); "--clipboard TEXT" puts TEXT on the clipboard and ends; anything else is
// only handed over when another instance runs.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/gtk_clipboard.hpp"
#include "shell/system_shell.hpp"

int main(int argc, char** argv) {
  using namespace velamark;
  const char* app_id = std::getenv("VELAMARK_TEST_APP_ID");
  const char* marker = std::getenv("VELAMARK_TEST_MARKER");
  if (!app_id)
    return 2;
  SystemShellConfig config;
  config.app_id = app_id;
  auto shell = make_system_shell(config);
  std::vector<std::string> args(argv, argv + argc);
  Shell* raw = shell.get();
  return shell->run(args, [&]() -> Status {
    if (marker) {
      std::ofstream out(marker, std::ios::app);
      out << "started";
      for (std::size_t i = 1; i < args.size(); ++i)
        out << ' ' << args[i];
      out << '\n';
    }
    if (args.size() > 1 && args[1] == "--restart-once") {
      raw->restart();
      return ok_status();
    }
    if (args.size() > 2 && args[1] == "--clipboard")
      VELAMARK_TRY(SystemClipboard(*raw).write_text(args[2]));
    raw->exit(0);
    return ok_status();
  });
}
