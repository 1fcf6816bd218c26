// A website on 127.0.0.1 that a build of the application configured for it
// can sign in to, fetch its manifest from, install from and update from.
//
//   ostrel-local-website init FOLDER
//       makes the CA, the server certificate and the manifest signing key in
//       FOLDER unless they are there: "ca.pem" and "manifest-key.pem" are the
//       two files the application's build takes.
//   ostrel-local-website serve FOLDER --port N [--device-code]
//       [--manager EXECUTABLE --manager-version VERSION] [--seed-clap FOLDER]
//       [--log] [--publish-later NAME]
//       serves until interrupted. --manager publishes EXECUTABLE as the
//       application's update; --seed-clap puts the product the user already
//       has into that CLAP folder; --log prints every request's path and
//       status; --publish-later NAME leaves the release file NAME out of the
//       manifest until the website gets SIGUSR1.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/random.hpp"
#include "support/local_website.hpp"
#include "support/test_ca.hpp"
#include "support/test_signer.hpp"
#include "support/test_website.hpp"

namespace fs = std::filesystem;
using namespace ostrel::testing;

namespace {

constexpr const char* kCa = "ca.pem";
constexpr const char* kServerCert = "server-cert.pem";
constexpr const char* kServerKey = "server-key.pem";
constexpr const char* kSeed = "manifest-seed";
constexpr const char* kPublicKey = "manifest-key.pem";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "ostrel-local-website: %s\n", message.c_str());
  std::exit(1);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Made new, never through a link, readable only by the user when secret.
void write_new(const fs::path& path, std::string_view data, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot create " + path.string() + ": " + std::strerror(errno));
  const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  if (::close(fd) != 0 || !ok) fail("cannot write " + path.string());
}

// True while the server certificate is good for another day.
bool certificate_current(const fs::path& path) {
  const std::string pem = read_text(path);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return false;
  time_t tomorrow = ::time(nullptr) + 24 * 3600;
  const bool current = X509_cmp_time(X509_get0_notAfter(cert), &tomorrow) > 0;
  X509_free(cert);
  return current;
}

void init(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) fail("cannot create " + folder.string() + ": " + ec.message());
  ::chmod(folder.c_str(), 0700);
  bool all = true;
  for (const char* name : {kCa, kServerCert, kServerKey, kSeed, kPublicKey}) all = all && fs::exists(folder / name);
  if (all && certificate_current(folder / kServerCert)) return;
  for (const char* name : {kCa, kServerCert, kServerKey, kSeed, kPublicKey}) fs::remove(folder / name, ec);

  const TestCa ca = make_test_ca(std::chrono::hours(24 * 365));
  auto seed = ostrel::random::bytes(32);
  if (!seed) fail(seed.error().message);
  std::array<std::uint8_t, 32> seed_bytes;
  std::copy(seed->begin(), seed->end(), seed_bytes.begin());
  const TestSigner signer(seed_bytes);
  write_new(folder / kServerKey, ca.server_key_pem, 0600);
  write_new(folder / kSeed, std::string(seed->begin(), seed->end()), 0600);
  write_new(folder / kServerCert, ca.server_cert_pem, 0644);
  write_new(folder / kCa, ca.ca_cert_pem, 0644);
  write_new(folder / kPublicKey, signer.public_key_pem(), 0644);
  std::printf("made a new CA and manifest key in %s\n", folder.c_str());
}

int serve(const fs::path& folder, int argc, char** argv) {
  LocalWebsiteOptions options;
  std::optional<fs::path> seed_clap;
  bool port_given = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--port") {
      const std::string text = value();
      char* end = nullptr;
      const unsigned long port = std::strtoul(text.c_str(), &end, 10);
      if (text.empty() || *end || port == 0 || port > 65535) fail("bad port " + text);
      options.port = static_cast<std::uint16_t>(port);
      port_given = true;
    } else if (arg == "--device-code") {
      options.device_code = true;
    } else if (arg == "--manager") {
      options.manager_executable = value();
    } else if (arg == "--manager-version") {
      options.manager_version = value();
    } else if (arg == "--publish-later") {
      options.publish_later = value();
    } else if (arg == "--log") {
      options.log_requests = true;
    } else if (arg == "--seed-clap") {
      seed_clap = value();
    } else {
      fail("unknown option " + arg);
    }
  }
  if (!port_given) fail("serve needs --port: the application's build names it");
  // The application keeps its sign-in between runs; so does the website.
  options.sessions_file = folder / "sessions.json";

  use_test_ca({read_text(folder / kCa), read_text(folder / kServerCert), read_text(folder / kServerKey)});
  const std::string seed = read_text(folder / kSeed);
  if (seed.size() != 32) fail("the manifest seed is damaged; remove " + folder.string() + " and start again");
  std::array<std::uint8_t, 32> seed_bytes;
  std::copy(seed.begin(), seed.end(), seed_bytes.begin());
  const TestSigner signer(seed_bytes);
  if (signer.public_key_pem() != read_text(folder / kPublicKey)) fail("manifest-key.pem does not match the seed");

  if (seed_clap && LocalWebsite::seed_unmanaged(*seed_clap)) {
    std::printf("put %s into %s\n", std::string(LocalWebsite::unmanaged_bundle_name()).c_str(), seed_clap->c_str());
  }

  // Blocked before the server's threads start, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    LocalWebsite site(signer, options);
    std::printf("serving %s (sign in as %s, password %s, one-time code %s)\n", site.origin().c_str(),
                std::string(kSampleUser).c_str(), std::string(kSamplePassword).c_str(),
                std::string(kSampleOneTimeCode).c_str());
    std::fflush(stdout);
    for (int signal = SIGUSR1; signal == SIGUSR1;) {
      sigwait(&stop, &signal);
      if (signal == SIGUSR1) {
        site.publish();
        std::printf("published %s\n", options.publish_later.value_or("nothing").c_str());
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && std::string(argv[1]) == "init") {
    init(argv[2]);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "serve") return serve(argv[2], argc - 3, argv + 3);
  std::fprintf(stderr,
               "usage: %s init FOLDER | serve FOLDER --port N [--device-code] [--manager EXECUTABLE "
               "--manager-version VERSION] [--seed-clap FOLDER] [--log] [--publish-later NAME]\n",
               argv[0]);
  return 2;
}
