#pragma once

namespace velamark {

// Builds the application and runs its event loop; returns the process exit status.
int run(int argc, char** argv);

}  // namespace velamark
