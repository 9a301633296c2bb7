#include "app/run.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "app/shell_config.hpp"
#include "config/app_config.hpp"
#include "core/free_memory.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/keychain_store.hpp"
#include "platform/linux/x11_screen_reader.hpp"

namespace velamark {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::exit(1);
}

// The configuration is assembled on a thread of its own with a large stack, away from the
// main thread's.
AppContext build_context_on_own_thread() {
  struct Job {
    AppContext context;
  } job;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        static_cast<Job*>(arg)->context = build_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return job.context;
}

// The one line a start without a desktop prints, in place of the toolkit's own.
constexpr const char* kNoDisplayMessage =
    "Velamark richiede una sessione grafica X11: nessun display raggiungibile (DISPLAY).";

// `--version` as the only argument: answered without a desktop.
bool asks_for_version(const std::vector<std::string>& args) {
  return args.size() == 2 && args[1] == "--version";
}

// The shell's configuration, with the pages' release delay the benchmarks may shorten
// (VELAMARK_PAGE_RELEASE_MS, whole milliseconds) to run many show -> release cycles in minutes.
SystemShellConfig shell_config(const AppContext& context) {
  SystemShellConfig config = shell_config_of(context);
  const char* delay = std::getenv("VELAMARK_PAGE_RELEASE_MS");
  char* end = nullptr;
  const long long ms = delay && *delay ? std::strtoll(delay, &end, 10) : -1;
  if (ms >= 0 && end && *end == '\0')
    config.page_release_delay = std::chrono::milliseconds(ms);
  return config;
}

std::string error_text(const AppError& error) {
  std::string text(error_code_name(error.code));
  if (error.detail)
    text += ": " + *error.detail;
  return text;
}

}  // namespace

int run(int argc, char** argv) {
  keep_large_blocks_on_own_pages();
  const std::vector<std::string> args(argv, argv + argc);
  const AppContext context = build_context_on_own_thread();
  if (asks_for_version(args)) {
    std::printf("%s %s\n", std::string(context.product_name).c_str(),
                std::string(context.version_text).c_str());
    return 0;
  }

  std::unique_ptr<Shell> shell = make_system_shell(shell_config(context));
  if (shell && !system_display_available())
    fatal(kNoDisplayMessage);
  if (!shell)
    fatal("error while building Velamark: the desktop shell is not available");

  // The runtime and the application live until the process ends; tasks still running then
  // (a request waiting on the network) are not waited for.
  auto* runtime = new Runtime();
  auto* app = new App(*shell, *runtime);
  register_app_handlers(*app);

  SetupEnvironment env = SetupEnvironment::system();
  env.make_secret_store = [] {
    return std::make_unique<KeychainStore>(std::string(kAppIdentifier));
  };
  env.make_clipboard = [shell = shell.get()]() -> std::unique_ptr<ClipboardBackend> {
    return std::make_unique<SystemClipboard>(*shell);
  };
  env.make_screen_reader = [] { return std::make_shared<X11ScreenReader>(); };
  std::optional<AppError> setup_error;
  const int code = shell->run(
      args, [app, &args, &env] { return setup_app(*app, args, env); }, &setup_error);
  if (setup_error)
    fatal("error while running Velamark: " + error_text(*setup_error));
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace velamark
