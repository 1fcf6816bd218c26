// Reads, verifies and validates one envelope as the manifest fetch does once
// the body has arrived, and prints how much the process grew for it: from
// before the body was read to the highest the process ever stood.
//
// Usage: manifest_peak ENVELOPE_FILE KEY_PEM_FILE WEBSITE NOW_MS
// Prints "grew BYTES" and then "valid" or the refusal's message.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "manifest.hpp"
#include "platform/fsops.hpp"

namespace {

// A "kB" line of /proc/self/status, in bytes.
std::optional<long long> status_bytes(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stoll(line.substr(name.size() + 1)) * 1024;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 5) return 2;
  const auto pem = ostrel::fsops::read_file(argv[2]);
  if (!pem) return 2;
  const auto before = status_bytes("VmRSS");
  auto body = ostrel::fsops::read_file(argv[1]);
  if (!before || !body) return 2;
  auto payload = ostrel::manifest::verify_envelope_text(*std::move(body), *pem);
  std::string outcome = "valid";
  if (!payload) {
    outcome = payload.error().message;
  } else if (auto manifest = ostrel::manifest::validate_payload(*std::move(payload), argv[3], std::stoll(argv[4]));
             !manifest) {
    outcome = manifest.error().message;
  }
  const auto peak = status_bytes("VmHWM");
  if (!peak) return 2;
  std::printf("grew %lld\n%s\n", *peak - *before, outcome.c_str());
  return 0;
}
