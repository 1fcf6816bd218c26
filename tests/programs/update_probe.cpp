// Starts the way the application does, then installs the update package
// named by its arguments (downloaded file, release file name, staging
// folder) over its own bundle. Prints "ok" or "error {message}".
#include <cstdio>

#include "controller/self_update.hpp"
#include "environment.hpp"

int main(int argc, char** argv) {
  ostrel::environment::capture(argc, argv);
  if (argc < 4) return 2;
  auto installed = ostrel::controller::self_update::install_manager_package(argv[1], argv[2], argv[3]);
  if (!installed) {
    std::printf("error %s\n", installed.error().message.c_str());
    return 3;
  }
  std::printf("ok\n");
  return 0;
}
