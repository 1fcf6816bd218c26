// Times verification of a manifest envelope of nearly 8 MiB, the most the
// website may send, beside OpenSSL's command-line verifier on the same text.
// The headline compares like with like: each verifier in a fresh process of
// its own, reading its input from files, the two taking turns at going
// first; the in-process figures of ours follow. Every figure is the median
// of the runs, with each process's own peak memory, beside the first run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "manifest.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"
#include "bench_support.hpp"
#include "support/temp_dir.hpp"
#include "support/test_signer.hpp"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kOrigin = "https://downloads.example";
constexpr int kRuns = 9;

// The first run's milliseconds and the median's.
struct Timing {
  double first = 0, median = 0;
};

Timing median_ms(const std::function<bool()>& work) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    if (!work()) {
      std::fprintf(stderr, "a run failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return {times.front(), bench::median_of(times)};
}

// Parses, verifies and validates the body in the file, in a process of its own.
int verify_file(const std::string& body_file, const std::string& pem_file, const std::string& issued) {
  std::ifstream body_in(body_file, std::ios::binary), pem_in(pem_file);
  const std::string body((std::istreambuf_iterator<char>(body_in)), {});
  const std::string pem((std::istreambuf_iterator<char>(pem_in)), {});
  auto parsed = json::parse(body);
  if (!parsed) return 1;
  auto payload = manifest::verify_envelope(*parsed, pem);
  return payload && manifest::validate_payload(*payload, kOrigin, std::stoll(issued)).has_value() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--verify") return verify_file(argv[2], argv[3], argv[4]);
  const testing::TestSigner signer;
  const std::string pem = signer.public_key_pem();
  const std::int64_t issued = manifest::now_ms();

  // The largest payload whose envelope stays within the limit.
  const size_t per_release = base64::encode_url(*json::write(testing::sample_release(kOrigin, 99999))).size() + 2;
  int releases = static_cast<int>(manifest::kEnvelopeLimit / per_release);
  std::string body;
  for (;; releases -= 16) {
    body = *json::write(signer.envelope(testing::sample_payload(kOrigin, issued, releases)));
    if (body.size() <= manifest::kEnvelopeLimit) break;
  }
  const json::Value envelope = *json::parse(body);
  const std::string field = envelope["payload"].get<std::string>();
  std::printf("envelope: %zu bytes, payload text %zu bytes, %d releases\n", body.size(), field.size(), releases);

  ed25519::Signature signature;
  const auto sig_bytes = *base64::decode_url(envelope["signature"].get<std::string>());
  std::copy(sig_bytes.begin(), sig_bytes.end(), signature.begin());
  const Timing signature_only = median_ms([&] { return ed25519::verify_strict(signer.public_key(), signature, field); });
  const Timing verify = median_ms([&] { return manifest::verify_envelope(envelope, pem).has_value(); });
  const Timing full = median_ms([&] {
    auto parsed = json::parse(body);
    if (!parsed) return false;
    auto payload = manifest::verify_envelope(*parsed, pem);
    return payload && manifest::validate_payload(*payload, kOrigin, issued).has_value();
  });

  testing::TempDir dir;
  std::ofstream(dir.path() / "key.pem") << pem;
  std::ofstream(dir.path() / "message", std::ios::binary) << field;
  std::ofstream(dir.path() / "signature", std::ios::binary) << base64::as_text(sig_bytes);
  std::ofstream(dir.path() / "body.json", std::ios::binary) << body;
  std::vector<bench::Run> our_runs, peer_runs;
  for (int i = 0; i < kRuns; ++i) {
    bench::in_turns(i, {[&] {
                          our_runs.push_back(bench::run_self({"--verify", (dir.path() / "body.json").string(),
                                                              (dir.path() / "key.pem").string(),
                                                              std::to_string(issued)}));
                        },
                        [&] {
                          peer_runs.push_back(bench::run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                                                          (dir.path() / "key.pem").string(), "-rawin", "-in",
                                                          (dir.path() / "message").string(), "-sigfile",
                                                          (dir.path() / "signature").string()}));
                        }});
  }

  std::printf("median of %d runs, taking turns at going first; load average %.1f:\n", kRuns, bench::load_average());
  bench::print_pair("ours process: read, parse, verify_envelope, validate_payload", our_runs,
                    "peer process: openssl pkeyutl -verify -rawin (signature only)", peer_runs, "");
  std::printf("in process, ours alone (after the envelope was built and parsed once here):\n");
  std::printf("  %-64s %8.2f ms median, first %8.2f ms\n", "signature only (strict Ed25519)", signature_only.median,
              signature_only.first);
  std::printf("  %-64s %8.2f ms median, first %8.2f ms\n", "verify_envelope (key, signature, base64, JSON)",
              verify.median, verify.first);
  std::printf("  %-64s %8.2f ms median, first %8.2f ms\n", "parse body + verify_envelope + validate_payload",
              full.median, full.first);
  return 0;
}
