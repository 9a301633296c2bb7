// The program started where there is no X11 display: one line that says what it needs, and a
// failed exit; asking for its version needs no display.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/read_file.hpp"
#include "program.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {
namespace {

// Status is what wait_exit returns: the exit code, 128 plus the signal number, or -1 when the
// program was still running after 30 s.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Each run gets a fresh home whose files take the standard output and error, so both can be read
// whole once the program has ended; the DISPLAY given, even an empty one, comes before the test's
// own environment and so wins over it.
Outcome run_program(const std::vector<std::string>& args, const std::string& display) {
  TempDir home;
  const auto out_path = home / "out.txt";
  const auto err_path = home / "err.txt";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> argv{VELAMARK_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = start_program(argv,
                                  {"DISPLAY=" + display, "HOME=" + home.path().string(),
                                   "XDG_CONFIG_HOME=" + (home / "config").string(),
                                   "XDG_DATA_HOME=" + (home / "data").string()},
                                  out, {}, err);
  // The child holds its own copies of both descriptors, so the parent's are closed at once.
  close(out);
  close(err);
  Outcome outcome;
  outcome.status = wait_exit(pid, 30s);
  // A program still running after the limit is killed and reaped, and the outcome keeps status -1.
  if (outcome.status == -1) {
    kill(pid, SIGKILL);
    wait_exit(pid, 5s);
  }
  outcome.out = read_file(out_path).value_or("");
  outcome.err = read_file(err_path).value_or("");
  return outcome;
}

TEST(ProgramWithoutDisplay, SaysItNeedsAnX11SessionAndFails) {
  const std::string line =
      "Velamark richiede una sessione grafica X11: nessun display raggiungibile (DISPLAY).\n";
  // No display named, and one that no server answers; with and without arguments.
  for (const std::string display : {"", ":9876"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--help"}, {"--protect", "/tmp/x.pdf"}}) {
      const Outcome outcome = run_program(args, display);
      // Arguments are given only by count, enough to tell the three cases apart.
      const std::string what = "DISPLAY=" + display + " args=" + std::to_string(args.size());
      EXPECT_EQ(outcome.status, 1) << what;
      EXPECT_EQ(outcome.err, line) << what;
      EXPECT_EQ(outcome.out, "") << what;
    }
  }
}

TEST(ProgramWithoutDisplay, TellsItsVersion) {
  // An empty DISPLAY shows that --version is answered without any display.
  const Outcome outcome = run_program({"--version"}, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "Velamark 0.4.1\n");
  EXPECT_EQ(outcome.err, "");
}

}  // namespace
}  // namespace velamark::testing
