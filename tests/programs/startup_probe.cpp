// Starts the way the application does: captures its environment, runs the
// start-up recovery for the data folder named by its first argument, then
// acknowledges twice. Prints its process id first.
#include <unistd.h>

#include <cstdio>

#include "environment.hpp"
#include "self_update.hpp"
#include "self_update/startup.hpp"

int main(int argc, char** argv) {
  ostrel::environment::capture(argc, argv);
  if (argc < 2) return 2;
  std::printf("probe %d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  auto recovered = ostrel::self_update::startup::recover_before_launch(argv[1]);
  if (!recovered) {
    std::printf("error %s\n", recovered.error().message.c_str());
    return 3;
  }
  ostrel::self_update::acknowledge_startup();
  ostrel::self_update::acknowledge_startup();
  std::printf("continued\n");
  return 0;
}
