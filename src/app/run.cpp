#include "app/run.hpp"

#include <cstdio>

namespace velamark {

// Start-up is built in its own change; until then the executable only says so.
int run(int /*argc*/, char** /*argv*/) {
  std::fputs("Velamark: the desktop shell is not built yet\n", stderr);
  return 1;
}

}  // namespace velamark
