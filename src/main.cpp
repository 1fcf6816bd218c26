#include <curl/curl.h>

#include <csignal>
#include <iostream>

#include "config.hpp"

int main() {
  // A peer that hangs up must give an error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  auto config = ostrel::config::compiled();
  if (!config) {
    std::cerr << "Error: " << config.error() << '\n';
    return 1;
  }
  std::cout << "Ostrel Manager: website " << config->website << '\n';
  return 0;
}
