/*
 * Tests the local website both in-process, through the LocalWebsite helper, and as the standalone
 * program, always through the application's own client code. Password, browser (PKCE) and
 * device-code sign-in are driven the way the application drives them, and a curl-based
 * browser_request stands in for the browser's form posts. The fixture writes a fake next build
 * into a temp folder before it builds the site, so the site has an update to publish. Later tests
 * cover fetching and verifying the signed manifest, downloading and staging each release, revoking
 * a session, holding a release back until publish(), and keeping sessions in a file across
 * restarts. The last test runs the built program's init and serve commands as a child process.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "archive.hpp"
#include "catalog.hpp"
#include "config.hpp"
#include "device_flow.hpp"
#include "downloads.hpp"
#include "endpoints.hpp"
#include "http.hpp"
#include "loopback_flow.hpp"
#include "manifest.hpp"
#include "password_login.hpp"
#include "platform/url.hpp"
#include "staging.hpp"
#include "support/archive_builders.hpp"
#include "support/fs_tree.hpp"
#include "support/local_website.hpp"
#include "support/loopback.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LocalWebsite;
using testing::TempDir;

// Unpacking limits given to staging::stage_download; each release in these tests is unpacked under
// the same values.
const archive::ArchiveLimits kLimits{5000, 1ULL << 30, 1ULL << 32, 200, 16};
// Copied into a std::string once so it can go straight into form() pairs and the login calls.
const std::string kClient(config::kClientId);

// Left at status 0 with an empty location and body when curl_easy_perform fails before any
// response arrives.
struct Answer {
  long status = 0;
  std::string location;
  std::string body;
};

// What a browser does with a form: one request, redirects not followed.
Answer browser_request(const std::string& address, const std::optional<std::string>& form = std::nullopt) {
  Answer answer;
  // Each call gets its own easy handle, cleaned up before returning, so calls on different threads
  // share nothing.
  CURL* curl = curl_easy_init();
  const std::string& ca = testing::test_ca().ca_cert_pem;
  // CURL_BLOB_COPY has curl copy the PEM, so only the test CA is trusted and the blob need not
  // outlive the setopt call.
  curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  // Keeps any proxy from the environment off these loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // COPYPOSTFIELDS turns the request into a POST and makes curl copy the body; with no form it
  // stays a GET.
  if (form) curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, form->c_str());
  // The unary plus turns the captureless lambda into a plain function pointer, the form curl's
  // variadic setopt needs for a callback.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, s * n);
        // Returning fewer bytes than given would make curl abort the transfer.
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  // FOLLOWLOCATION is never set, so a 3xx answer is returned as is and REDIRECT_URL reports where
  // it would have led.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (location) answer.location = location;
  }
  curl_easy_cleanup(curl);
  return answer;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) { return url::form_urlencode(pairs); }

// Sleeps for the full time it is given and always returns true; passed wherever the flows take a
// wait function.
const auto kRealWait = [](std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
  return true;
};

class LocalWebsiteTest : public ::testing::Test {
 protected:
  LocalWebsiteTest() {
    // The literal is split so the hex escape ends after 7f; written as one literal, the E and F
    // after it would be read as more hex digits.
    testing::put_file(dir.path() / "next-build", std::string(3000, 'x') +
                                                     "\x7f"
                                                     "ELF");
    // Built only after the fake build exists on disk, since the site is told to publish that file
    // as the manager update.
    site.emplace(signer, testing::LocalWebsiteOptions{.manager_executable = dir.path() / "next-build"});
  }

  // Uses EXPECT, not ASSERT, because a helper that returns a value cannot ASSERT; on failure it
  // returns an empty Issued and the caller's next checks fail instead.
  tokens::Issued sign_in() {
    auto issued = password_login::login(site->origin(), kClient, testing::kSampleUser, testing::kSamplePassword,
                                        testing::kSampleOneTimeCode);
    EXPECT_TRUE(issued) << issued.error();
    return issued.value_or(tokens::Issued{});
  }

  // Asks for every channel and binds the manifest to the session's device id, the same way the
  // application's own fetch does.
  Result<manifest::VerifiedManifest> fetch(const tokens::Issued& issued) {
    return manifest::fetch_manifest(site->origin(), issued.access_token, signer.public_key_pem(), "removed",
                                    manifest::Channel::All, issued.device_id);
  }

  // Members are destroyed in reverse order, so the site stops before the signer goes and before
  // the temp folder holding next-build is removed.
  TempDir dir;
  testing::TestSigner signer{9};
  // An optional so the constructor can write next-build before the site is built.
  std::optional<LocalWebsite> site;
};

// An empty code gives mfa_required. A wrong code, a wrong password, or "Demo" in place of "demo"
// each give invalid_credentials, so the user name match is case-sensitive.
TEST_F(LocalWebsiteTest, PasswordSignInAsksForTheOneTimeCode) {
  const struct {
    std::string_view user, password, code, error_code;
  } cases[] = {
      {"demo", "ostrel-demo", "", "mfa_required"},
      {"demo", "ostrel-demo", "654321", "invalid_credentials"},
      {"demo", "wrong", "123456", "invalid_credentials"},
      {"Demo", "ostrel-demo", "123456", "invalid_credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + std::string(c.password) + "/" + std::string(c.code));
    auto refused = password_login::login(site->origin(), kClient, c.user, c.password, c.code);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.error_code);
  }
  const tokens::Issued issued = sign_in();
  EXPECT_FALSE(issued.access_token.empty());
  // A successful sign-in must carry both a device id and an expiry, not just a token.
  EXPECT_TRUE(issued.device_id);
  EXPECT_TRUE(issued.expires_in);
}

// Everything the site publishes passes the program's own checks: the signed
// manifest, the catalogue built from it, every download and its unpacking.
TEST_F(LocalWebsiteTest, ServesAManifestAndFilesTheProgramAccepts) {
  const tokens::Issued issued = sign_in();
  auto verified = fetch(issued);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_TRUE(verified->tester);
  // One release per published file, so the manifest holds back nothing and drops nothing.
  ASSERT_EQ(verified->releases.size(), site->files().size());

  // The empty second argument builds the entries with nothing installed.
  const auto entries = catalog::build_entries_for(verified->releases, {}, config::kBuildPlatform, config::kBuildArch);
  std::map<std::string, std::pair<std::string, std::size_t>> current;  // key -> current version, release count
  for (const auto& e : entries) current[e.key] = {e.current.version, e.releases.size()};
  // Each product maps to its newest version and its release count; for example tamsel must resolve
  // to 1.1.0 out of 3 releases.
  EXPECT_EQ(
      current,
      (std::map<std::string, std::pair<std::string, std::size_t>>{
          {"brume", {"2.0.0", 2}}, {"farrow", {"3.0.0", 2}}, {"manager", {"1.0.6", 1}}, {"tamsel", {"1.1.0", 3}}}));

  const fs::path staging = dir.path() / "staging";
  fs::create_directories(staging);
  for (const auto& release : verified->releases) {
    SCOPED_TRACE(release.name);
    // Checks the download against the manifest's sha256 and size before the file is staged.
    auto file = downloads::download_verified(release.url, issued.access_token, release.sha256, release.size, staging,
                                             site->origin(), {});
    ASSERT_TRUE(file) << file.error();
    auto staged = staging::stage_download(*file, staging, release.name, kLimits);
    ASSERT_TRUE(staged) << staged.error();
    const auto names = staging::installable(*staged);
    if (release.card_id == "manager") {
      // The manager release must unpack to the exact bytes of next-build, with the owner execute
      // bit still set.
      const fs::path exe = staged->folder() / testing::kManagerBundleName / "Contents/MacOS/ostrel-updater";
      EXPECT_EQ(testing::read_bytes(exe), testing::read_bytes(dir.path() / "next-build"));
      EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    } else if (release.card_id == "tamsel") {
      // Tamsel is the one release that installs two bundles.
      EXPECT_EQ(names, (std::vector<std::string>{"Ostrel Tamsel.clap", "Ostrel Tamsel.vst3"}));
    } else {
      EXPECT_EQ(names.size(), 1u);
    }
  }

  // The copy already on disk is the newest release's bundle, file for file.
  ASSERT_TRUE(LocalWebsite::seed_unmanaged(dir.path() / "clap"));
  // A second seeding returns false and leaves the first copy alone.
  EXPECT_FALSE(LocalWebsite::seed_unmanaged(dir.path() / "clap"));
  const auto farrow = std::find_if(verified->releases.begin(), verified->releases.end(),
                                   [](const auto& r) { return r.name == "ostrel-farrow-3.0.0.zip"; });
  ASSERT_NE(farrow, verified->releases.end());
  auto file = downloads::download_verified(farrow->url, issued.access_token, farrow->sha256, farrow->size, staging,
                                           site->origin(), {});
  ASSERT_TRUE(file);
  auto staged = staging::stage_download(*file, staging, farrow->name, kLimits);
  ASSERT_TRUE(staged);
  const std::string bundle(LocalWebsite::unmanaged_bundle_name());
  // Compares whole trees, so any extra, missing or changed file in the seeded copy fails the test.
  EXPECT_EQ(testing::tree(dir.path() / "clap" / bundle), testing::tree(staged->folder() / bundle));
}

TEST_F(LocalWebsiteTest, OnlyALiveSessionGetsTheManifestAndFiles) {
  const tokens::Issued first = sign_in();
  const tokens::Issued second = sign_in();
  // Each password sign-in opens its own session with its own device id.
  EXPECT_NE(first.device_id, second.device_id);

  // A manifest is signed for the session that asked for it.
  auto crossed = manifest::fetch_manifest(site->origin(), first.access_token, signer.public_key_pem(), "removed",
                                          manifest::Channel::All, second.device_id);
  ASSERT_FALSE(crossed);
  // Using the first token while naming the second device id must fail verification.
  EXPECT_EQ(crossed.error().message, "This manifest was signed for a different sign-in. Sign in again.");

  auto stable = manifest::fetch_manifest(site->origin(), first.access_token, signer.public_key_pem(), "removed",
                                         manifest::Channel::Stable, first.device_id);
  ASSERT_TRUE(stable);
  // With Channel::Stable, only stable releases may come back.
  for (const auto& r : stable->releases) EXPECT_EQ(r.channel, "stable") << r.name;

  auto revoked = http::post_bearer(site->origin(), endpoints::kRevokeSelf, first.access_token);
  ASSERT_TRUE(revoked);
  // Revoking answers 204 with no body.
  EXPECT_EQ(*revoked, 204);
  auto refused = fetch(first);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "unauthorized");
  // browser_request sends no bearer token, so a file URL taken straight from the site's own list
  // is refused with 401.
  EXPECT_EQ(browser_request(site->files().front().release["url"].get<std::string>()).status, 401);
  // Revoking one session leaves the other working.
  EXPECT_TRUE(fetch(second));
}

TEST_F(LocalWebsiteTest, BrowserSignInWithPkce) {
  ASSERT_TRUE(loopback_flow::available(site->origin()));
  std::uint16_t port = 0;
  // Binds a free loopback port, written back into port, with a backlog of 8; the redirect URI is
  // built from it.
  const int listener = testing::listen_on_loopback(port, 8);
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  auto pkce = loopback_flow::pkce();
  auto state = loopback_flow::random_token(16);
  ASSERT_TRUE(pkce && state);
  auto address = loopback_flow::register_cancellable(site->origin(), kClient, "updater:read", redirect_uri, *state,
                                                     pkce->challenge, kRealWait);
  // Both the call and the address inside it must be present before the address is used.
  ASSERT_TRUE(address && *address);
  EXPECT_TRUE(http::same_origin(**address, site->origin()));

  // The page the browser shows carries the attempt into its form.
  const Answer page = browser_request(**address);
  EXPECT_EQ(page.status, 200);
  // The page carries the PKCE challenge, so the form it posts belongs to this attempt.
  EXPECT_NE(page.body.find(pkce->challenge), std::string::npos);
  const auto approve = [&](std::string_view code) {
    return browser_request(site->origin() + "/api/auth/updater/authorize/approve",
                           form({{"client_id", kClient},
                                 {"redirect_uri", redirect_uri},
                                 {"state", *state},
                                 {"code_challenge", pkce->challenge},
                                 {"username", "demo"},
                                 {"password", "ostrel-demo"},
                                 {"code", std::string(code)},
                                 {"decision", "approve"}}));
  };
  // Wrong one-time code: refused with 401 and no redirect.
  EXPECT_EQ(approve("000000").status, 401);
  const Answer approved = approve("123456");
  ASSERT_EQ(approved.status, 302);
  ASSERT_TRUE(approved.location.starts_with(redirect_uri + "?code="));

  // The callback is fetched on its own thread, because wait_for_callback blocks on the listener
  // until the request arrives.
  std::thread browser([&] { browser_request(approved.location); });
  auto code = loopback_flow::wait_for_callback(listener, port, *state, 20s, kRealWait);
  browser.join();
  ::close(listener);
  ASSERT_TRUE(code) << code.error();

  // A verifier with one extra character must not match the challenge.
  auto wrong = loopback_flow::exchange(site->origin(), kClient, *code, pkce->verifier + "x", redirect_uri);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "invalid_grant");
  // The code went with the failed exchange.
  EXPECT_FALSE(loopback_flow::exchange(site->origin(), kClient, *code, pkce->verifier, redirect_uri));

  // A second attempt, exchanged right.
  const Answer again = approve("123456");
  const auto back = url::parse(again.location);
  ASSERT_TRUE(back);
  auto issued = loopback_flow::exchange(site->origin(), kClient, *loopback_flow::query_param(*back, "code"),
                                        pkce->verifier, redirect_uri);
  ASSERT_TRUE(issued) << issued.error();
  EXPECT_TRUE(fetch(*issued));

  // The browser is never sent anywhere but a loopback listener.
  const Answer elsewhere = browser_request(site->origin() + "/api/auth/updater/authorize/approve",
                                           form({{"redirect_uri", "https://example.com/callback"},
                                                 {"state", *state},
                                                 {"username", "demo"},
                                                 {"password", "ostrel-demo"},
                                                 {"code", "123456"},
                                                 {"decision", "approve"}}));
  EXPECT_EQ(elsewhere.status, 400);
  EXPECT_TRUE(elsewhere.location.empty());
}

// A release published while the program runs turns an installed product's
// card into an update.
TEST(LocalWebsiteLater, PublishesAHeldBackReleaseOnRequest) {
  const testing::TestSigner signer{9};
  // Holds back tamsel 1.1.0, so until publish() the newest tamsel is 1.0.0.
  LocalWebsite site(signer, {.publish_later = "ostrel-tamsel-1.1.0.zip"});
  auto issued = password_login::login(site.origin(), kClient, "demo", "ostrel-demo", "123456");
  ASSERT_TRUE(issued);
  const auto tamsel_current = [&] {
    auto verified = manifest::fetch_manifest(site.origin(), issued->access_token, signer.public_key_pem(), "removed",
                                             manifest::Channel::All, issued->device_id);
    EXPECT_TRUE(verified);
    for (const auto& e : catalog::build_entries_for(verified.value_or(manifest::VerifiedManifest{}).releases, {},
                                                    config::kBuildPlatform, config::kBuildArch)) {
      if (e.key == "tamsel") return e.current.version;
    }
    // Returned when tamsel has no catalogue entry, so the comparisons below fail visibly.
    return std::string("none");
  };
  EXPECT_EQ(tamsel_current(), "1.0.0");
  // publish() works on the running site; no restart is needed before the next fetch.
  site.publish();
  EXPECT_EQ(tamsel_current(), "1.1.0");
}

// The program keeps its sign-in between runs, so the website does too.
TEST(LocalWebsiteSessions, OutliveTheWebsiteUnlessRevoked) {
  const testing::TestSigner signer{9};
  TempDir dir;
  const testing::LocalWebsiteOptions options{.sessions_file = dir.path() / "sessions.json"};
  tokens::Issued kept, revoked;
  {
    LocalWebsite site(signer, options);
    for (auto* issued : {&kept, &revoked}) {
      auto signed_in = password_login::login(site.origin(), kClient, "demo", "ostrel-demo", "123456");
      ASSERT_TRUE(signed_in);
      *issued = *signed_in;
    }
    ASSERT_EQ(http::post_bearer(site.origin(), endpoints::kRevokeSelf, revoked.access_token).value_or(0), 204);
  }
  // The sessions file holding tokens is owner read and write only.
  EXPECT_EQ(fs::status(dir.path() / "sessions.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  LocalWebsite again(signer, options);
  const auto fetch = [&](const tokens::Issued& issued) {
    return manifest::fetch_manifest(again.origin(), issued.access_token, signer.public_key_pem(), "removed",
                                    manifest::Channel::All, issued.device_id);
  };
  // The kept session still works after the restart, and the revoked one stays refused.
  EXPECT_TRUE(fetch(kept));
  auto refused = fetch(revoked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "unauthorized");
}

TEST(LocalWebsiteDevice, DeviceCodeSignIn) {
  const testing::TestSigner signer{9};
  LocalWebsite site(signer, {.device_code = true});
  // With device_code on, the site does not offer the loopback flow, so the application falls back
  // to device codes.
  EXPECT_FALSE(loopback_flow::available(site.origin()));
  auto device = device_flow::request_device_code(site.origin(), kClient, "updater:read");
  ASSERT_TRUE(device) << device.error();
  // Checks that the verification URI points at the site's own origin before it is opened.
  auto page = device_flow::verification_target(device->verification_uri_complete, site.origin());
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(browser_request(*page).status, 200);

  auto pending = device_flow::post_device_json(site.origin(), endpoints::kToken,
                                               {{"client_id", kClient},
                                                {"device_code", device->device_code},
                                                {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
  ASSERT_TRUE(pending);
  // Polling before approval gets authorization_pending, not a token.
  EXPECT_EQ(pending->second["error"], "authorization_pending");

  const Answer approved =
      browser_request(site.origin() + "/account/device/approve", form({{"user_code", device->user_code},
                                                                       {"username", "demo"},
                                                                       {"password", "ostrel-demo"},
                                                                       {"code", "123456"},
                                                                       {"decision", "approve"}}));
  EXPECT_EQ(approved.status, 200);
  auto issued =
      device_flow::poll_for_token(site.origin(), kClient, device->device_code, device->interval, 30s, kRealWait);
  ASSERT_TRUE(issued) << issued.error();
  EXPECT_TRUE(manifest::fetch_manifest(site.origin(), issued->access_token, signer.public_key_pem(), "removed",
                                       manifest::Channel::All, issued->device_id));
}

// The program scripts/local.sh runs: its keys outlive it, since the
// application's build compiles them in, and it serves with exactly those.
TEST(LocalWebsiteProgram, KeepsItsKeysAndAnswersEverythingFromItsFirstRequest) {
  // Path to the built program, supplied by the build as a macro.
  const fs::path program = OSTREL_LOCAL_WEBSITE_PATH;
  TempDir dir;
  const fs::path keys = dir.path() / "keys";
  const auto made = testing::run_program(program, {"init", keys.string()}, {});
  ASSERT_TRUE(made.exit.success()) << made.output;
  const auto kept = testing::tree(keys);
  ASSERT_TRUE(testing::run_program(program, {"init", keys.string()}, {}).exit.success());
  // A second init leaves every file unchanged, since the keys are still present and the
  // certificate is still current.
  EXPECT_EQ(testing::tree(keys), kept);
  for (const char* secret : {"server-key.pem", "manifest-seed"}) {
    EXPECT_EQ(fs::status(keys / secret).permissions(), fs::perms::owner_read | fs::perms::owner_write) << secret;
  }

  // A large update package takes a while to pack: nothing may be answered
  // before every page is there, or the program reads a 404 as "not offered".
  std::string large(16 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  testing::write_bytes(dir.path() / "next-build", large);
  std::uint16_t port = 0;
  ::close(testing::listen_on_loopback(port, 1));
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  auto child =
      process::spawn({.program = program,
                      .args = {"serve", keys.string(), "--port", std::to_string(port), "--seed-clap",
                               (dir.path() / "clap").string(), "--manager", (dir.path() / "next-build").string()},
                      .capture_stdout = true});
  ASSERT_TRUE(child);
  // Trusts the program's own CA for this test and restores the test CA in the destructor, even
  // when an ASSERT returns early.
  struct Trust {
    explicit Trust(std::string pem) { testing::trust_roots(std::move(pem)); }
    ~Trust() { testing::trust_test_ca(); }
  } trust(*testing::file_text(keys / "ca.pem"));
  Result<tokens::Issued> first = std::unexpected(Error::local("not tried"));
  // Retries for up to about 10 seconds (1000 tries, 10 ms apart) until the site answers at all; a
  // SignIn error means the site itself replied.
  for (int i = 0; i < 1000; ++i) {
    first = password_login::login(origin, kClient, "demo", "ostrel-demo", "");
    if (first || first.error().kind == ErrorKind::SignIn) break;
    std::this_thread::sleep_for(10ms);  // not listening yet
  }
  ASSERT_FALSE(first);
  // The first real answer is mfa_required, not a 404, so the sign-in route was ready from the
  // first request.
  EXPECT_EQ(first.error().code, "mfa_required");

  std::string line;
  while (!line.starts_with("serving ")) {
    auto next = child->read_stdout_line(4096);
    // An empty line means the child's output ended, so the website exited before it printed its
    // serving line.
    ASSERT_TRUE(next && !next->empty()) << "the website ended before serving";
    line = *next;
  }
  EXPECT_TRUE(line.starts_with("serving " + origin + " ")) << line;
  // Seeding the CLAP folder happens before the serving line is printed.
  EXPECT_TRUE(fs::is_directory(dir.path() / "clap" / LocalWebsite::unmanaged_bundle_name()));

  auto issued = password_login::login(origin, kClient, "demo", "ostrel-demo", "123456");
  ASSERT_TRUE(issued) << issued.error();
  // Verifies the manifest with the public key init wrote to disk, the same file the application's
  // build takes.
  auto verified = manifest::fetch_manifest(origin, issued->access_token, *testing::file_text(keys / "manifest-key.pem"),
                                           "removed", manifest::Channel::All, issued->device_id);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_FALSE(verified->releases.empty());
}

}  // namespace
}  // namespace ostrel
