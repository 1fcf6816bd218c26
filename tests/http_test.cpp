/*
 * Tests the Manager's HTTP layer against local servers. url::require_secure_origin and
 * http::same_origin are run on tables of addresses, and config::ManagerConfig::create and the
 * compiled configuration are checked. http::get, post_json_within and post_bearer talk to a
 * TestWebsite that records each request it receives. The cases cover headers, refused redirects,
 * body limits, overall and idle time-outs, unreachable servers, trust roots that ignore the system
 * settings, close-on-exec sockets and proxies from the environment. Some cases run separate
 * programs through popen, using paths given as OSTREL_ macros at build time.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config.hpp"
#include "http.hpp"
#include "platform/json.hpp"
#include "platform/url.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_proxy.hpp"
#include "support/test_website.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::Request;
using testing::Response;
using testing::TestWebsite;

// Both require_secure_origin and ManagerConfig::create give this exact text for a non-https scheme
// on a host that is not loopback.
const std::string kHttpsOnly =
    "The Manager only talks to https origins (plain http is allowed for loopback test servers).";

// An empty expected message means the address is accepted; any other is the exact text of a
// Transport error with no code. Credentials in the authority make the origin unacceptable, even
// with an empty user or password, and so does anything that does not parse.
TEST(SecureOrigin, AcceptsHttpsAndLoopbackHttpOnly) {
  const struct {
    std::string address;
    std::string message;
  } cases[] = {
      {"https://example.com", ""},
      {"https://example.com:8443/some/path?q#f", ""},
      {"http://localhost:8080", ""},
      {"http://127.0.0.1", ""},
      {"http://[::1]:9", ""},
      {"http://192.168.1.2", kHttpsOnly},
      {"ftp://example.com", kHttpsOnly},
      {"http://example.com", kHttpsOnly},
      {"https://user@example.com", "Origin \"https://user@example.com\" is not acceptable."},
      {"https://user:@example.com", "Origin \"https://user:@example.com\" is not acceptable."},
      {"https://:pw@example.com", "Origin \"https://:pw@example.com\" is not acceptable."},
      {"not a url", "Origin \"not a url\" is not acceptable."},
      {"", "Origin \"\" is not acceptable."},
      {"mailto:a@b", "Origin \"mailto:a@b\" is not acceptable."},
      {"https://a b.com", "Origin \"https://a b.com\" is not acceptable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = url::require_secure_origin(c.address);
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_EQ(r.error().kind, ErrorKind::Transport);
      EXPECT_EQ(r.error().code, "");
    }
  }
}

// Host case and an explicit default port do not matter, and another spelling of the same IPv4
// address counts as the same host. Addresses with no host, and a custom scheme with no port, never
// match, not even themselves.
TEST(SameOrigin, ComparesSchemeHostAndPort) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://Example.com:443/x", "https://example.com/y?z", true},
      {"http://example.com", "https://example.com", false},
      {"https://example.com:8443", "https://example.com", false},
      {"https://127.0.0.1/", "https://0x7f.1/", true},
      {"not a url", "not a url", false},
      {"mailto:x", "mailto:x", false},
      {"custom://host/x", "custom://host/x", false},
      {"custom://host:5/x", "custom://host:5/y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
    EXPECT_EQ(http::same_origin(c.a, c.b), c.same);
  }
}

// create strips trailing slashes but keeps a path and the host's case; "///" trims down to an
// empty origin, which is then rejected. Streaming an Error prints only its message.
TEST(ManagerConfig, TrimsSlashesAndChecksTheOrigin) {
  auto ok = config::ManagerConfig::create("https://example.com//", "ostrel-updater", "pem");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->website, "https://example.com");
  EXPECT_EQ(ok->source_check, "removed");
  EXPECT_EQ(config::ManagerConfig::create("https://EXAMPLE.com/base", "c", "p")->website, "https://EXAMPLE.com/base");
  EXPECT_EQ(config::ManagerConfig::create("http://127.0.0.1:8080/", "c", "p")->website, "http://127.0.0.1:8080");
  EXPECT_EQ(config::ManagerConfig::create("///", "c", "p").error().message, "Origin \"\" is not acceptable.");
  EXPECT_EQ(config::ManagerConfig::create("http://example.com", "c", "p").error().message, kHttpsOnly);
  Error e(ErrorKind::Manifest, "unauthorized", "Your sign-in expired. Sign in again.");
  std::ostringstream shown;
  shown << e;
  EXPECT_EQ(shown.str(), "Your sign-in expired. Sign in again.");
}

// Only the key's length and the client id are checked, not the key's text.
TEST(ManagerConfig, CompiledValuesAreUsable) {
  auto config = config::compiled();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->public_key_pem.size(), 113u);
  EXPECT_EQ(config->client_id, "ostrel-updater");
}

// The target keeps its query string, Accept comes before Authorization in the sent headers, and no
// Expect header is sent.
TEST(Transport, GetSendsAcceptThenBearerOverTls) {
  TestWebsite site;
  site.on("GET", "/api/updater/manifest", [](const Request&) { return Response{.body = "{\"ok\":true}"}; });
  auto reply = http::get(site.origin() + "/api/updater/manifest?channel=all", "tok", 5s);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status(), 200);
  EXPECT_EQ(*std::move(*reply).read_limited(100), "{\"ok\":true}");
  auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/updater/manifest?channel=all");
  std::vector<std::string> names;
  for (const auto& [k, v] : requests[0].headers) {
    if (k == "Accept" || k == "Authorization") names.push_back(k + ": " + v);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Accept: application/json", "Authorization: Bearer tok"}));
  EXPECT_FALSE(requests[0].header("Expect"));
}

// 3xx replies become errors and no second request follows, which the count of three confirms. The
// Location is quoted with its own quotes escaped; a 304 with no Location and a Location holding
// non-ASCII bytes both show an empty target.
TEST(Transport, RefusesRedirectsWithoutFollowing) {
  TestWebsite site;
  site.on("GET", "/moved", [](const Request&) {
    return Response{.status = 302, .headers = {{"Location", "https://elsewhere.example/\"x\""}}};
  });
  site.on("GET", "/same", [](const Request&) { return Response{.status = 304}; });
  site.on("GET", "/odd", [](const Request&) {
    return Response{.status = 301, .headers = {{"Location", "https://x/\xc3\xa9"}}};
  });
  auto moved = http::get(site.origin() + "/moved", std::nullopt, 5s);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, ErrorKind::Redirect);
  EXPECT_EQ(moved.error().message,
            "Server requested a redirect to \"https://elsewhere.example/\\\"x\\\"\". Refusing to follow it.");
  EXPECT_EQ(http::get(site.origin() + "/same", std::nullopt, 5s).error().message,
            "Server requested a redirect to \"\". Refusing to follow it.");
  EXPECT_EQ(http::get(site.origin() + "/odd", std::nullopt, 5s).error().message,
            "Server requested a redirect to \"\". Refusing to follow it.");
  EXPECT_EQ(site.requests().size(), 3u);
}

// read_limited accepts a body exactly as long as its limit and fails one byte under it. The /big
// source sends 64 KiB pieces until 4 MiB have gone, so a 1 MiB limit stops the read partway.
TEST(Transport, ReadsExactlyTheLimit) {
  TestWebsite site;
  site.on("GET", "/body", [](const Request&) { return Response{.body = std::string(3000, 'x')}; });
  site.on("GET", "/big", [](const Request&) {
    auto sent = std::make_shared<size_t>(0);
    return Response{.body_source = [sent](std::string& piece) {
      piece.assign(64 * 1024, 'y');
      *sent += piece.size();
      return *sent < 4 * 1024 * 1024;
    }};
  });
  auto exact = http::get(site.origin() + "/body", std::nullopt, 5s);
  EXPECT_EQ(std::move(*exact).read_limited(3000)->size(), 3000u);
  auto over = http::get(site.origin() + "/body", std::nullopt, 5s);
  auto failed = std::move(*over).read_limited(2999);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Transport);
  EXPECT_TRUE(failed.error().message.starts_with("Could not read the response: ")) << failed.error();
  auto big = http::get(site.origin() + "/big", std::nullopt, 10s);
  EXPECT_FALSE(std::move(*big).read_limited(1024 * 1024));
}

// The 300 ms bound runs out before /slow's delayed headers arrive, so get itself fails. /stall
// answers and then stalls partway through its body, so get succeeds and only read_limited fails,
// with a message that mentions the time-out.
TEST(Transport, TimesOutBeforeHeadersAndWhileReading) {
  TestWebsite site;
  site.on("GET", "/slow", [](const Request&) { return Response{.delay = 3s}; });
  site.on("GET", "/stall", [](const Request&) { return Response{.body = std::string(100, 'x'), .stall_after = 10}; });
  auto slow = http::get(site.origin() + "/slow", std::nullopt, 300ms);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message.starts_with("Could not reach the website: ")) << slow.error();
  auto stall = http::get(site.origin() + "/stall", std::nullopt, 500ms);
  ASSERT_TRUE(stall) << stall.error();
  auto body = std::move(*stall).read_limited(1000);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().message.starts_with("Could not read the response: ")) << body.error();
  EXPECT_NE(body.error().message.find("timed out"), std::string::npos);
}

// The trickle sends eight 4-byte pieces 100 ms apart, 32 bytes over about 800 ms. Timing{300ms,
// 2s} succeeds because no gap reaches 300 ms and the whole read stays under 2 s; a plain 300 ms
// bounds the whole exchange, so the same body fails.
TEST(Transport, IdleTimingLetsASteadyBodyOutliveTheOverallTime) {
  TestWebsite site;
  site.on("GET", "/trickle", [](const Request&) {
    auto left = std::make_shared<int>(8);
    return Response{.body_source = [left](std::string& piece) {
      std::this_thread::sleep_for(100ms);
      piece = "abcd";
      return --*left > 0;
    }};
  });
  auto reply = http::get(site.origin() + "/trickle", std::nullopt, http::Timing{300ms, 2s});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(std::move(*reply).read_limited(100)->size(), 32u);
  auto strict = http::get(site.origin() + "/trickle", std::nullopt, 300ms);
  ASSERT_TRUE(strict) << strict.error();
  EXPECT_FALSE(std::move(*strict).read_limited(100));
}

// The site is destroyed at the end of its block, so connecting to the port it used fails.
TEST(Transport, UnreachableWebsite) {
  std::uint16_t port;
  {
    TestWebsite gone;
    port = gone.port();
  }
  auto r = http::get("https://127.0.0.1:" + std::to_string(port) + "/", std::nullopt, 2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Transport);
  EXPECT_TRUE(r.error().message.starts_with("Could not reach the website: ")) << r.error();
}

// post_json_within returns the status and parsed JSON even for error statuses, and a non-JSON body
// becomes {"error":"http_error"}. The body goes out compact, with client_id placed before scope
// here. A reply of just over 2 MiB fails with a read error.
TEST(Transport, PostJsonSendsCompactBodyAndReadsErrorsAsData) {
  TestWebsite site;
  site.on("POST", "/api/auth/updater/login", [](const Request&) {
    return Response{.status = 500, .headers = {{"Content-Type", "text/html"}}, .body = "<html>oops</html>"};
  });
  site.on("POST", "/api/auth/updater/token",
          [](const Request&) { return Response{.status = 400, .body = "{\"error\":\"invalid_grant\"}"}; });
  site.on("POST", "/huge",
          [](const Request&) { return Response{.body = "\"" + std::string(2 * 1024 * 1024, 'a') + "\""}; });
  json::Value body = {{"scope", "updater:read"}, {"client_id", "ostrel-updater"}};
  auto html = http::post_json_within(site.origin(), "/api/auth/updater/login", body, 5s);
  ASSERT_TRUE(html) << html.error();
  EXPECT_EQ(html->first, 500);
  EXPECT_EQ(html->second, (json::Value{{"error", "http_error"}}));
  auto token = http::post_json_within(site.origin(), "/api/auth/updater/token", body, 5s);
  EXPECT_EQ(token->second["error"], "invalid_grant");
  auto huge = http::post_json_within(site.origin(), "/huge", body, 5s);
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().message.starts_with("Could not read the response: "));

  const auto sent = site.requests().at(0);
  EXPECT_EQ(sent.body, "{\"client_id\":\"ostrel-updater\",\"scope\":\"updater:read\"}");
  std::vector<std::string> names;
  for (const auto& [k, v] : sent.headers) {
    if (k == "Content-Type" || k == "Accept") names.push_back(k + ": " + v);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type: application/json", "Accept: application/json"}));
}

// A 401 comes back as a value, not an error; the request carries the bearer token and an empty
// body.
TEST(Transport, PostBearerReturnsTheStatus) {
  TestWebsite site;
  site.on("POST", "/api/updater/revoke-self", [](const Request&) { return Response{.status = 401}; });
  auto status = http::post_bearer(site.origin(), "/api/updater/revoke-self", "tok");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 401);
  const auto sent = site.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(http::post_bearer("http://example.com", "/x", "tok").error().message, kHttpsOnly);
}

// Runs command through the shell with popen and collects everything it writes to standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The test CA is placed where the usual trust variables point, and rehash makes the folder usable
// as a certificate directory. The probe, run with those variables, still fails the certificate
// check and never reaches the handler, so the transport trusts only its built-in roots.
TEST(Transport, ProductionRootsIgnoreTheSystemTrustSettings) {
  testing::TempDir dir;
  const auto ca_file = dir.path() / "ca.pem";
  std::ofstream(ca_file) << testing::test_ca().ca_cert_pem;
  run("openssl rehash " + dir.path().string() + " 2>/dev/null");
  TestWebsite site;
  site.on("GET", "/", [](const Request&) { return Response{}; });
  const std::string out =
      run("SSL_CERT_FILE=" + ca_file.string() + " SSL_CERT_DIR=" + dir.path().string() +
          " CURL_CA_BUNDLE=" + ca_file.string() + " " OSTREL_PROGRAM_HTTP_PROBE " " + site.origin() + "/");
  EXPECT_TRUE(out.starts_with("Could not reach the website: ")) << out;
  EXPECT_NE(out.find("certificate"), std::string::npos) << out;
  EXPECT_TRUE(site.requests().empty());
}

// nm lists the application's symbols: the built-in root list is present, and nothing from the
// testing namespace or a trust_test_ca helper is linked in.
TEST(Transport, TheApplicationHasNoWayToAddARoot) {
  const std::string symbols = run("nm -C " OSTREL_APP_PATH);
  ASSERT_NE(symbols.find("ostrel::http::trusted_roots_pem"), std::string::npos);
  EXPECT_EQ(symbols.find("trust_test_ca"), std::string::npos);
  EXPECT_EQ(symbols.find("ostrel::testing"), std::string::npos);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Every socket the transport opens must be closed on exec, or a child we start could keep it.
TEST(Transport, SocketsAreCloseOnExec) {
  testing::TestWebsite site;
  site.on("GET", "/stall",
          [](const testing::Request&) { return testing::Response{.body = std::string(100, 'x'), .stall_after = 10}; });
  auto reply = http::get(site.origin() + "/stall", std::nullopt, std::chrono::seconds(5));
  ASSERT_TRUE(reply) << reply.error();
  // Sockets are counted over the whole process, so the website's own sockets are included; the
  // stalled reply keeps the client connection open while the loop looks.
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!target.starts_with("socket:")) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key, flags;
    // Skips fdinfo's key and value pairs until "flags:", whose value is octal; 02000000 is the
    // close-on-exec bit there.
    while (info >> key >> flags && key != "flags:") {
    }
    ++sockets;
    EXPECT_TRUE(std::stoul(flags, nullptr, 8) & 02000000) << target;
  }
  EXPECT_GE(sockets, 3);  // listener, server side, client side
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Each case clears the proxy variables, points one of them at the test proxy, and may set NO_PROXY
// to exempt the loopback target. A request through the proxy adds one entry to its target list:
// the host and port the client asked it to reach.
TEST(Transport, UsesProxiesFromTheEnvironmentInBothCases) {
  testing::TestWebsite site;
  site.on("GET", "/", [](const testing::Request&) { return testing::Response{.body = "ok"}; });
  testing::TestProxy proxy;
  const std::string target = "127.0.0.1:" + std::to_string(site.port());
  const struct {
    const char* name;
    const char* no_proxy;
    bool through_proxy;
  } cases[] = {
      {"HTTPS_PROXY", nullptr, true},      {"https_proxy", nullptr, true},
      {"ALL_PROXY", nullptr, true},        {"all_proxy", nullptr, true},
      {"HTTPS_PROXY", "127.0.0.1", false}, {"https_proxy", "localhost,127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " no_proxy=" + (c.no_proxy ? c.no_proxy : "-"));
    testing::clear_proxy_environment();
    ::setenv(c.name, proxy.address().c_str(), 1);
    if (c.no_proxy) ::setenv("NO_PROXY", c.no_proxy, 1);
    const auto before = proxy.targets().size();
    auto reply = http::get(site.origin() + "/", std::nullopt, std::chrono::seconds(5));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*std::move(*reply).read_limited(10), "ok");
    const auto after = proxy.targets();
    EXPECT_EQ(after.size(), before + (c.through_proxy ? 1 : 0));
    if (c.through_proxy) {
      EXPECT_EQ(after.back(), target);
    }
  }
  // Cleared again so that later tests in this process do not pick up the proxy.
  testing::clear_proxy_environment();
}

}  // namespace
}  // namespace ostrel
