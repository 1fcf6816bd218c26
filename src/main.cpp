#include <curl/curl.h>

#include <csignal>
#include <iostream>

#include "config.hpp"
#include "data_dir.hpp"
#include "environment.hpp"
#include "self_update/startup.hpp"

int main(int argc, char** argv) {
  // A peer that hangs up must give an error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts.
  ostrel::environment::capture(argc, argv);

  // An interrupted self-update is finished or undone first; when the previous
  // bundle comes back, it takes this process's place here.
  if (auto data = ostrel::data_dir::application_data_dir()) {
    if (auto recovered = ostrel::self_update::startup::recover_before_launch(*data); !recovered) {
      std::cerr << "Error: " << recovered.error() << '\n';
      return 1;
    }
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);

  auto config = ostrel::config::compiled();
  if (!config) {
    std::cerr << "Error: " << config.error() << '\n';
    return 1;
  }
  std::cout << "Ostrel Manager: website " << config->website << '\n';
  return 0;
}
