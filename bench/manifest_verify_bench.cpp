// Times verification of a manifest envelope of nearly 8 MiB, the most the
// website may send, beside OpenSSL's command-line verifier on the same text.
// The headline compares like with like: each verifier in a process of its
// own, reading its input from files; the in-process figures of ours follow.
// Every figure is the median of the runs, with each process's own peak memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "manifest.hpp"
#include "platform/base64.hpp"
#include "platform/fsops.hpp"
#include "platform/json.hpp"
#include "support/temp_dir.hpp"
#include "support/test_signer.hpp"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

// Used both to build the sample releases and as the origin validate_payload checks against, so the
// generated manifest and the check agree.
constexpr std::string_view kOrigin = "https://downloads.example";
constexpr int kRuns = 9;

// Runs `work` kRuns times on the steady clock and returns the middle of the sorted durations in
// milliseconds; with 9 runs that is index 4. Any run returning false ends the program with status
// 1, so no figure is printed from a failed check.
double median_ms(const std::function<bool()>& work) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    if (!work()) {
      std::fprintf(stderr, "a run failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Reads, verifies and validates the body in the file, in a process of its
// own, and prints how long that took inside the process. With `refused`, the
// manifest must be refused for its first release.
int verify_file(const std::string& body_file, const std::string& pem_file, const std::string& issued,
                bool refused = false) {
  // The clock starts before the files are read, so the printed time covers reading as well as
  // verification and validation; any failure returns 1 without printing.
  const auto start = Clock::now();
  auto body = fsops::read_file(body_file);
  auto pem = fsops::read_file(pem_file);
  if (!body || !pem) return 1;
  auto payload = manifest::verify_envelope_text(*std::move(body), *pem);
  if (!payload) return 1;
  auto verified = manifest::validate_payload(*std::move(payload), kOrigin, std::stoll(issued));
  // In the refused case only a validation error with exactly "Release is missing id." passes; an
  // accepted manifest or any other error fails. Otherwise any validation error fails.
  if (refused ? verified || verified.error().message != "Release is missing id." : !verified) return 1;
  // The parent reads this figure back from the timing file it passed to run_self_to.
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return 0;
}

// Stays -1 when the file cannot be opened or is empty.
double read_ms(const std::filesystem::path& file) {
  std::ifstream in(file);
  double ms = -1;
  in >> ms;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  // Child modes: with --verify the program is the measured process, and a trailing --refused makes
  // it expect a refusal instead of success.
  if (argc == 5 && std::string_view(argv[1]) == "--verify") return verify_file(argv[2], argv[3], argv[4]);
  if (argc == 6 && std::string_view(argv[1]) == "--verify" && std::string_view(argv[5]) == "--refused") {
    return verify_file(argv[2], argv[3], argv[4], true);
  }
  const testing::TestSigner signer;
  const std::string pem = signer.public_key_pem();
  // The same issue time goes into every payload built here and into every validation, in this
  // process and in the children.
  const std::int64_t issued = manifest::now_ms();

  // The largest payload whose envelope stays within the limit.
  const size_t per_release = base64::encode_url(*json::write(testing::sample_release(kOrigin, 99999))).size() + 2;
  // per_release is one release's base64url-encoded JSON plus 2, so this division is a first guess
  // at how many releases fit; for a limit of 10,000 and a per_release of 100 it starts at 100. The
  // loop below then drops 16 releases at a time until the whole signed envelope is within
  // kEnvelopeLimit.
  int releases = static_cast<int>(manifest::kEnvelopeLimit / per_release);
  std::string body;
  for (;; releases -= 16) {
    body = *json::write(signer.envelope(testing::sample_payload(kOrigin, issued, releases)));
    if (body.size() <= manifest::kEnvelopeLimit) break;
  }
  // Parsed back to take out the payload text, the exact string the signature-only timing checks.
  const json::Value envelope = *json::parse(body);
  const std::string field = envelope["payload"].get<std::string>();
  std::printf("envelope: %zu bytes, payload text %zu bytes, %d releases\n", body.size(), field.size(), releases);

  // The signature is decoded from base64url into the fixed Signature array so the bare strict
  // check can be timed apart from envelope parsing.
  ed25519::Signature signature;
  const auto sig_bytes = *base64::decode_url(envelope["signature"].get<std::string>());
  std::copy(sig_bytes.begin(), sig_bytes.end(), signature.begin());
  const double signature_only =
      median_ms([&] { return ed25519::verify_strict(signer.public_key(), signature, field); });
  const double verify = median_ms([&] { return manifest::verify_envelope(envelope, pem).has_value(); });
  testing::TempDir dir;
  // The openssl side gets the raw payload text and the decoded signature bytes as separate files;
  // ours gets the whole body as the website would send it.
  std::ofstream(dir.path() / "key.pem") << pem;
  std::ofstream(dir.path() / "message", std::ios::binary) << field;
  std::ofstream(dir.path() / "signature", std::ios::binary) << base64::as_text(sig_bytes);
  std::ofstream(dir.path() / "body.json", std::ios::binary) << body;
  const std::string body_file = (dir.path() / "body.json").string(), pem_file = (dir.path() / "key.pem").string();
  // Warm: the same work as the process below, repeated in this one.
  const double warm = median_ms([&] {
    auto text = fsops::read_file(body_file);
    // A failed read is carried on as an unexpected so the one return expression covers both read
    // and verification failures.
    auto payload = text ? manifest::verify_envelope_text(*std::move(text), pem) : std::unexpected(text.error());
    return payload && manifest::validate_payload(*std::move(payload), kOrigin, issued).has_value();
  });

  std::vector<bench::Run> our_runs, peer_runs;
  std::vector<double> inside_ms;
  const auto timing_file = dir.path() / "inside";
  for (int i = 0; i < kRuns; ++i) {
    // in_turns with i alternates which side goes first; ours runs this program in --verify mode
    // and also records its inside time, while the peer checks only the signature.
    bench::in_turns(i, {[&] {
                          our_runs.push_back(bench::run_self_to(
                              {"--verify", body_file, pem_file, std::to_string(issued)}, timing_file));
                          inside_ms.push_back(read_ms(timing_file));
                        },
                        [&] {
                          peer_runs.push_back(bench::run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pem_file,
                                                          "-rawin", "-in", (dir.path() / "message").string(),
                                                          "-sigfile", (dir.path() / "signature").string()}));
                        }});
  }
  // The median of our runs supplies the peak memory compared with the envelope size.
  const auto ours = bench::median(our_runs);
  const double envelope_mib = static_cast<double>(body.size()) / (1024 * 1024);

  std::printf("median of %d runs, taking turns at going first; load average %.1f:\n", kRuns, bench::load_average());
  bench::print_pair("ours process: read, verify_envelope_text, validate_payload", our_runs,
                    "peer process: openssl pkeyutl -verify -rawin (signature only)", peer_runs, "");
  // The first process is reported on its own because it meets the coldest caches.
  std::printf("  ours, first process: %.1f ms wall, %.1f ms CPU, %.1f MiB peak\n", our_runs[0].seconds * 1000,
              our_runs[0].cpu_seconds * 1000, static_cast<double>(our_runs[0].peak_kib) / 1024);
  std::printf("first check in a fresh process against a warm one (read, verify, validate; timed inside):\n");
  std::printf("  first process %.1f ms, median of fresh processes %.1f ms, warm median %.1f ms\n", inside_ms[0],
              bench::median_of(inside_ms), warm);
  std::printf("  ratio first/warm %.2f, median fresh/warm %.2f; target <= 2\n", inside_ms[0] / warm,
              bench::median_of(inside_ms) / warm);
  std::printf("  peak of the fresh process %.1f MiB = %.2f x the envelope (%.1f MiB); target <= 4\n", ours.peak_mib,
              ours.peak_mib / envelope_mib, envelope_mib);
  // Signed lists of the same size that are refused at their first element:
  // each must cost no more than a valid envelope.
  std::printf("refused envelopes of the same size, a fresh process each (first run):\n");
  for (const auto& [what, element] : {std::pair<const char*, std::string_view>{"releases [1,1,...]", "1"},
                                      std::pair<const char*, std::string_view>{"releases [{},{},...]", "{}"}}) {
    // A payload whose releases array holds only bare numbers or empty objects, so validation fails
    // at the first release with "Release is missing id."
    std::string text = R"({"schemaVersion":1,"issuedAt":)" + std::to_string(issued) +
                       R"(,"updatePolicy":{"verifyHash":true,"installAtSafeRestart":true,)"
                       R"("atomicReplacement":true,"rollbackRequired":true},"releases":[)" +
                       std::string(element);
    // Base64 turns every 3 bytes into 4, so this bounds the payload text whose envelope fits the
    // limit less 256 bytes for the other fields: a limit of 1,024 gives 768 / 4 * 3 = 576.
    const std::size_t room = (manifest::kEnvelopeLimit - 256) / 4 * 3;
    while (text.size() + element.size() + 3 <= room) (text += ',') += element;
    text += "]}";
    // The text is signed as given, so the refusal comes from validation and not from the signature
    // or base64.
    const std::string refused = *json::write(signer.envelope_of_text(text));
    const auto refused_file = (dir.path() / "refused.json").string();
    std::ofstream(refused_file, std::ios::binary) << refused;
    const bench::Run run =
        bench::run_self_to({"--verify", refused_file, pem_file, std::to_string(issued), "--refused"}, timing_file);
    const double mib = static_cast<double>(refused.size()) / (1024 * 1024);
    std::printf("  %-22s envelope %.1f MiB: %.1f ms wall, %.1f MiB peak = %.2f x the envelope; target <= 4\n", what,
                mib, run.seconds * 1000, static_cast<double>(run.peak_kib) / 1024,
                static_cast<double>(run.peak_kib) / 1024 / mib);
  }
  // In-process figures from the warm start of this program, without process start-up or file
  // reading.
  std::printf("in process, ours alone:\n");
  std::printf("  %-64s %8.2f ms\n", "signature only (strict Ed25519)", signature_only);
  std::printf("  %-64s %8.2f ms\n", "verify_envelope (key, signature, base64, JSON)", verify);
  return 0;
}
