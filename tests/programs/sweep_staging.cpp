// Sweeps the staging folder given of its leftovers, as another copy of the
// program does at its start.
#include "controller/apps.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ostrel::controller::apps::sweep_staging(argv[1]);
  return 0;
}
