#include <curl/curl.h>

#include <csignal>
#include <iostream>

#include "config.hpp"
#include "environment.hpp"

int main(int argc, char** argv) {
  // A peer that hangs up must give an error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts.
  ostrel::environment::capture(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  auto config = ostrel::config::compiled();
  if (!config) {
    std::cerr << "Error: " << config.error() << '\n';
    return 1;
  }
  std::cout << "Ostrel Manager: website " << config->website << '\n';
  return 0;
}
