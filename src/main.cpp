// Velamark's entry point: everything else lives in the layers.
#include "app/run.hpp"

int main(int argc, char** argv) {
  return velamark::run(argc, argv);
}
