// Fetches one address with the production roots and prints the outcome.
#include <curl/curl.h>

#include <csignal>
#include <cstdio>

#include "http.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc != 2) return 2;
  auto reply = ostrel::http::get(argv[1], std::nullopt, std::chrono::seconds(10));
  if (!reply) {
    std::printf("%s\n", reply.error().message.c_str());
    return 1;
  }
  std::printf("status %u\n", reply->status());
  return 0;
}
