/*
 * Runs a local website for tests on 127.0.0.1. At construction it builds every sample archive and
 * its release description in memory, loads saved tokens, then registers routes and fills in each
 * release's download address from the site's origin. It answers password sign-in, a browser
 * sign-in using an authorization code with an S256 challenge, and a device-code sign-in; all three
 * end in Sessions::issue, which hands out a bearer token. The manifest and downloads answer only a
 * known token, and the manifest payload goes back wrapped in the signer's envelope. Sessions keeps
 * tokens, pending codes and devices under one mutex, and each route runs inside a wrapper that
 * turns an exception into a 500 reply.
 */
#include "support/local_website.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "endpoints.hpp"
#include "loopback_flow.hpp"
#include "platform/sha256.hpp"
#include "platform/url.hpp"
#include "support/archive_builders.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The single user code that every device request shows; approve_device accepts only this one.
constexpr std::string_view kUserCode = "OSTR-3141";
// Thirty days in seconds, sent as expires_in; the site itself keeps no expiry for the tokens it
// holds.
constexpr std::uint64_t kTokenLifetime = 30 * 24 * 3600;

struct Product {
  std::string key;
  std::string title;
  std::string archive;  // "zip" or "tar.gz"
  bool vst3;
  std::vector<std::pair<std::string, std::string>> versions;  // version, channel
};

// Several versions and channels, both archive kinds, and one product the user
// already has (the last).
const std::vector<Product>& products() {
  // Releases are numbered in this order: tamsel 1.0.0 to 1.2.0 take 1 to 3, brume takes 4 and 5,
  // farrow 6 and 7, and the manager, when built, takes 8.
  static const std::vector<Product> list = {
      {"tamsel", "Ostrel Tamsel", "zip", true, {{"1.0.0", "stable"}, {"1.1.0", "stable"}, {"1.2.0", "beta"}}},
      {"brume", "Ostrel Brume", "tar.gz", false, {{"2.0.0", "stable"}, {"2.1.0", "alpha"}}},
      {"farrow", "Ostrel Farrow", "zip", false, {{"2.9.0", "stable"}, {"3.0.0", "stable"}}},
  };
  return list;
}

// Puts n in hex into both the first and the last group, so each release gets a fixed, distinct id;
// e.g. n = 7 gives 0c510007-0000-4000-8000-000000000007.
std::string release_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "0c51%04x-0000-4000-8000-%012x", static_cast<unsigned>(n), static_cast<unsigned>(n));
  return id;
}

std::string info_plist(std::string_view identifier, std::string_view title, std::string_view version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleIdentifier</key><string>" +
         std::string(identifier) +
         "</string>\n"
         "  <key>CFBundleName</key><string>" +
         std::string(title) +
         "</string>\n"
         "  <key>CFBundleShortVersionString</key><string>" +
         std::string(version) +
         "</string>\n"
         "</dict>\n</plist>\n";
}

// Without its address, which names the site's port.
json::Value release_object(int n, std::string_view name, std::string_view version, std::string_view channel,
                           std::string_view key, std::string_view title, const std::string& bytes) {
  // sha256 and size are taken from the same bytes that download() later serves, and build reads
  // "local.<n>".
  return {{"id", release_id(n)},
          {"name", std::string(name)},
          {"sha256", sha256::hex(sha256::of(bytes).value())},
          {"version", std::string(version)},
          {"build", "local." + std::to_string(n)},
          {"size", bytes.size()},
          {"cardName", std::string(title)},
          {"cardId", std::string(key)},
          {"platform", "macos"},
          {"arch", "x86_64"},
          {"channel", std::string(channel)}};
}

std::string archive_of(const std::vector<BundleFile>& files, std::string_view kind) {
  if (kind == "zip") {
    std::vector<ZipMember> members;
    // The Unix mode carries the file type too: a regular file.
    for (const auto& f : files) {
      members.push_back({.name = f.path, .data = f.data, .deflate = true, .mode = 0100000 | f.mode});
    }
    return make_zip(members);
  }
  // Any kind other than "zip" is built as a gzipped tar.
  std::vector<TarMember> members;
  for (const auto& f : files) {
    char mode[8];
    // The tar member takes the mode as seven octal digits with only permission bits, e.g. 0755
    // becomes "0000755".
    std::snprintf(mode, sizeof mode, "%07o", f.mode & 07777);
    members.push_back({.name = f.path, .data = f.data, .mode = mode});
  }
  return gzip(make_tar(members));
}

// Replaces the five characters that could end an attribute value or start markup; used on the
// values copied into hidden form inputs.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Response json_reply(int status, const json::Value& body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

// Error bodies take the OAuth shape of an error code plus error_description.
Response oauth_error(int status, std::string_view error, std::string_view description) {
  return json_reply(status, {{"error", std::string(error)}, {"error_description", std::string(description)}});
}

Response html_page(int status, std::string_view title, const std::string& body) {
  return {.status = status,
          .headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
          .body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
                  "</title><style>body{font-family:sans-serif;max-width:28em;margin:3em auto}"
                  "label{display:block;margin:.6em 0}input{width:100%}</style></head><body><h1>" +
                  std::string(title) + "</h1>" + body + "</body></html>"};
}

// Anything that is not a JSON object counts as no body, so handlers can read members without
// further checks.
std::optional<json::Value> json_body(const Request& request) {
  auto parsed = json::parse(request.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// A member that text_member does not give reads as an empty string.
std::string text_of(const json::Value& body, std::string_view key) { return json::text_member(body, key).value_or(""); }

std::map<std::string, std::string> form_of(std::string_view text) {
  std::map<std::string, std::string> out;
  // emplace keeps the first of repeated keys, e.g. "a=1&a=2" gives a = "1".
  for (auto& [k, v] : url::form_urldecode(text)) out.emplace(std::move(k), std::move(v));
  return out;
}

std::string field(const std::map<std::string, std::string>& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() ? std::string() : it->second;
}

// Only the one sample user and password are accepted by every sign-in path.
bool sample_account(std::string_view user, std::string_view password) {
  return user == kSampleUser && password == kSamplePassword;
}

// The browser is only ever sent back to a loopback listener of the program.
bool loopback_callback(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed && parsed->scheme == "http" && parsed->host == "127.0.0.1" && parsed->port &&
         !parsed->has_credentials() && parsed->path() == "/callback" && !parsed->query && !parsed->fragment;
}

std::string random_text(std::size_t bytes) {
  // A failure of the random source becomes an exception, which the route wrapper answers with 500.
  auto token = loopback_flow::random_token(bytes);
  if (!token) throw std::runtime_error(token.error().message);
  return *token;
}

// The stream is checked only after close, so a failed final flush is caught; then only the low
// nine bits of mode are applied, e.g. 0100755 sets 0755.
void write_file(const fs::path& path, std::string_view data, std::uint32_t mode) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  fs::permissions(path, static_cast<fs::perms>(mode & 0777));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<BundleFile> sample_bundle(std::string_view bundle_name, std::string_view title, std::string_view version) {
  const std::string root(bundle_name);
  const bool vst3 = root.ends_with(".vst3");
  const std::string kind = vst3 ? "vst3" : "clap";
  std::string identifier = "audio.ostrel.";
  for (char c : title.substr(title.rfind(' ') + 1)) identifier += static_cast<char>(std::tolower(c));
  std::vector<BundleFile> files = {
      {root + "/Contents/Info.plist", info_plist(identifier + "." + kind, title, version), 0644},
      {root + "/Contents/MacOS/" + std::string(title),
       "#!/bin/sh\n# " + std::string(title) + " " + std::string(version) + " (" + kind + ")\n", 0755},
  };
  if (vst3) {
    files.push_back({root + "/Contents/Resources/moduleinfo.json",
                     R"({"Name":")" + std::string(title) + R"(","Version":")" + std::string(version) + "\"}\n", 0644});
  }
  return files;
}

struct LocalWebsite::Sessions {
  struct Attempt {  // an approved browser sign-in waiting for its exchange
    std::string client_id, challenge, redirect_uri;
    Clock::time_point expires;
  };
  struct Device {
    bool approved = false, denied = false;
    Clock::time_point expires;
  };
  std::mutex mutex;
  std::map<std::string, std::string> tokens;  // token -> device id
  std::map<std::string, Attempt> codes;
  std::map<std::string, Device> devices;  // device code -> state
  std::optional<fs::path> file;

  // A missing file leaves no tokens; entries whose value is not a string are skipped, and a file
  // that is not a JSON object stops construction with an error.
  void load() {
    if (!file || !fs::exists(*file)) return;
    auto parsed = json::parse(read_file(*file));
    if (!parsed || !parsed->is_object()) throw std::runtime_error(file->string() + " is damaged; remove it");
    for (const auto& [token, device] : parsed->items()) {
      if (device.is_string()) tokens[token] = device.get<std::string>();
    }
  }

  // Replaced whole, readable only by the user: the tokens are secrets.
  void save() const {
    // Any old temporary is removed first so O_EXCL can create it anew, and O_NOFOLLOW refuses a
    // link at that name; the rename then replaces the file in one step, so a reader sees the old
    // map or the new one, never half of either.
    if (!file) return;
    const fs::path temporary = file->string() + ".new";
    fs::remove(temporary);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + temporary.string());
    const std::string text = json::Value(tokens).dump();
    // close is evaluated before the write result is tested, so the descriptor is closed even when
    // a short write fails the save.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !written) throw std::runtime_error("cannot write " + temporary.string());
    fs::rename(temporary, *file);
  }

  // Callers hold the mutex. Each token gets a fresh "local-" device id and is saved at once, so a
  // later site started with the same file still accepts it.
  json::Value issue() {
    const std::string token = random_text(32);
    const std::string device = "local-" + random_text(9);
    tokens[token] = device;
    save();
    return {{"access_token", token}, {"device_id", device}, {"expires_in", kTokenLifetime}, {"token_type", "Bearer"}};
  }
};

std::unique_ptr<LocalWebsite::Sessions> LocalWebsite::make_sessions(const LocalWebsiteOptions& options) {
  auto sessions = std::make_unique<Sessions>();
  sessions->file = options.sessions_file;
  sessions->load();
  return sessions;
}

// Everything slow happens here, before the site listens: a request that came
// before the routes would get a 404 and read it as "not offered".
std::vector<SampleFile> LocalWebsite::prepare(const LocalWebsiteOptions& options) {
  // Each product version yields one archive holding its .clap bundle, plus a .vst3 bundle for
  // products that have one; e.g. brume 2.0.0 becomes ostrel-brume-2.0.0.tar.gz with release number
  // 4.
  std::vector<SampleFile> out;
  int n = 0;
  for (const auto& product : products()) {
    for (const auto& [version, channel] : product.versions) {
      std::vector<BundleFile> files = sample_bundle(product.title + ".clap", product.title, version);
      if (product.vst3) {
        auto more = sample_bundle(product.title + ".vst3", product.title, version);
        files.insert(files.end(), more.begin(), more.end());
      }
      const std::string name = "ostrel-" + product.key + "-" + version + "." + product.archive;
      std::string bytes = archive_of(files, product.archive);
      out.push_back({release_object(++n, name, version, channel, product.key, product.title, bytes), std::move(bytes)});
    }
  }
  // With a manager executable given, its bytes go into a zip bundle released on the stable channel
  // under card id "manager".
  if (options.manager_executable) {
    const std::string bundle(kManagerBundleName);
    const std::vector<BundleFile> files = {
        {bundle + "/Contents/Info.plist", info_plist("audio.ostrel.manager", "Ostrel Manager", options.manager_version),
         0644},
        {bundle + "/Contents/MacOS/ostrel-updater", read_file(*options.manager_executable), 0755},
    };
    const std::string name = "ostrel-manager-" + options.manager_version + ".zip";
    std::string bytes = archive_of(files, "zip");
    out.push_back({release_object(++n, name, options.manager_version, "stable", "manager", "Ostrel Manager", bytes),
                   std::move(bytes)});
  }
  return out;
}

LocalWebsite::LocalWebsite(const TestSigner& signer, LocalWebsiteOptions options)
    : signer_(signer),
      options_(std::move(options)),
      files_(prepare(options_)),
      sessions_(make_sessions(options_)),
      site_(true, "127.0.0.1", options_.port) {
  // The address names the site's port, so it can only be filled in once site_ exists; e.g.
  // origin() + "/downloads/ostrel-tamsel-1.0.0.zip".
  for (auto& file : files_) file.release["url"] = origin() + "/downloads/" + file.release["name"].get<std::string>();

  if (options_.log_requests) {
    // Prints method, path and status of each request to stderr when asked.
    site_.observe([](const Request& r, int status) {
      std::fprintf(stderr, "%s %s %d\n", r.method.c_str(), r.path.c_str(), status);
    });
  }
  // A failure inside a page (the disk, the random source) answers 500; it
  // never ends the server's thread.
  const auto route = [this](std::string method, std::string path, Handler handler) {
    site_.on(std::move(method), std::move(path), [handler = std::move(handler)](const Request& r) {
      try {
        return handler(r);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s %s failed: %s\n", r.method.c_str(), r.path.c_str(), e.what());
        return oauth_error(500, "server_error", e.what());
      }
    });
  };
  // The sign-in, token, device, revoke and manifest routes; browser approval posts to the
  // authorize path plus "/approve".
  route("POST", std::string(endpoints::kPasswordLogin), [this](const Request& r) { return login(r); });
  route("GET", std::string(endpoints::kAuthorize), [this](const Request& r) { return authorize_page(r); });
  route("POST", std::string(endpoints::kAuthorizeRegister), [this](const Request& r) { return register_attempt(r); });
  route("POST", std::string(endpoints::kAuthorize) + "/approve",
        [this](const Request& r) { return approve_browser(r); });
  route("POST", std::string(endpoints::kToken), [this](const Request& r) { return token(r); });
  route("POST", std::string(endpoints::kDeviceCode), [this](const Request& r) { return device_code(r); });
  route("GET", "/", [this](const Request& r) { return device_page(r); });
  route("POST", "/account/device/approve", [this](const Request& r) { return approve_device(r); });
  route("POST", std::string(endpoints::kRevokeSelf), [this](const Request& r) { return revoke(r); });
  route("GET", std::string(endpoints::kManifest), [this](const Request& r) { return manifest(r); });
  // Each download handler keeps a reference into files_, which holds only while files_ is not
  // resized afterwards.
  for (const auto& file : files_) {
    const std::string path = "/downloads/" + file.release["name"].get<std::string>();
    route("GET", path, [this, &file](const Request& r) { return download(r, file); });
  }
}

LocalWebsite::~LocalWebsite() = default;

std::string_view LocalWebsite::unmanaged_bundle_name() { return "Ostrel Farrow.clap"; }

// Writes farrow's newest bundle, 3.0.0, straight into the folder with no install record. Anything
// already at the target, even a dangling link or a status that cannot be read, makes it write
// nothing and return false.
bool LocalWebsite::seed_unmanaged(const fs::path& clap_folder) {
  const fs::path target = clap_folder / unmanaged_bundle_name();
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return false;
  const Product& product = products().back();
  for (const auto& f : sample_bundle(unmanaged_bundle_name(), product.title, product.versions.back().first)) {
    write_file(clap_folder / f.path, f.data, f.mode);
  }
  return true;
}

// Credentials are checked before the one-time code: an empty code gives mfa_required and a wrong
// one invalid_credentials, so a client can tell when only the second step is missing.
Response LocalWebsite::login(const Request& request) {
  const auto body = json_body(request);
  if (!body) return oauth_error(400, "invalid_request", "Send a JSON object.");
  if (!sample_account(text_of(*body, "identifier"), text_of(*body, "password"))) {
    return oauth_error(401, "invalid_credentials", "The username or password is not right.");
  }
  const std::string code = text_of(*body, "code");
  if (code.empty()) return oauth_error(401, "mfa_required", "Enter the one-time code from your authenticator app.");
  if (code != kSampleOneTimeCode) return oauth_error(401, "invalid_credentials", "The one-time code is not right.");
  std::lock_guard lock(sessions_->mutex);
  return json_reply(200, sessions_->issue());
}

Response LocalWebsite::authorize_page(const Request& request) {
  const auto query = request.target.find('?');
  // Without an attempt this answers the program's probe: 400 offers the browser sign-in.
  if (query == std::string::npos) {
    // In device-code mode the same probe gets a bare 404, which withholds the browser sign-in.
    return options_.device_code ? Response{.status = 404} : oauth_error(400, "invalid_request", "No sign-in attempt.");
  }
  const auto pairs = form_of(std::string_view(request.target).substr(query + 1));
  const std::string redirect = field(pairs, "redirect_uri");
  // The page is shown only for an S256 challenge with a challenge, a state and a loopback
  // callback; client_id is not required here.
  if (field(pairs, "code_challenge_method") != "S256" || field(pairs, "code_challenge").empty() ||
      field(pairs, "state").empty() || !loopback_callback(redirect)) {
    return html_page(400, "Sign-in link not valid", "<p>Start the sign-in from Ostrel Manager again.</p>");
  }
  std::string hidden;
  // Carries the attempt's fields into the approve form as escaped hidden inputs, so the post back
  // holds what approve_browser needs.
  for (const char* name : {"client_id", "redirect_uri", "state", "code_challenge"}) {
    hidden +=
        "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(field(pairs, name)) + "\">";
  }
  return html_page(200, "Sign in to Ostrel Manager",
                   "<form method=\"post\" action=\"" + std::string(endpoints::kAuthorize) + "/approve\">" + hidden +
                       "<label>Username <input name=\"username\" autocomplete=\"username\"></label>"
                       "<label>Password <input name=\"password\" type=\"password\"></label>"
                       "<label>One-time code <input name=\"code\" inputmode=\"numeric\"></label>"
                       "<button name=\"decision\" value=\"approve\">Allow</button> "
                       "<button name=\"decision\" value=\"deny\">Deny</button></form>");
}

// Checks only the method and callback, then echoes all six fields back as the query of the
// authorize address, where authorize_page checks them again.
Response LocalWebsite::register_attempt(const Request& request) {
  const auto body = json_body(request);
  if (!body || text_of(*body, "code_challenge_method") != "S256" ||
      !loopback_callback(text_of(*body, "redirect_uri"))) {
    return oauth_error(400, "invalid_request", "The sign-in attempt is not valid.");
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* name : {"client_id", "scope", "redirect_uri", "state", "code_challenge", "code_challenge_method"}) {
    pairs.emplace_back(name, text_of(*body, name));
  }
  return json_reply(
      200, {{"authorize_url", origin() + std::string(endpoints::kAuthorize) + "?" + url::form_urlencode(pairs)}});
}

// A denial is redirected back with error=access_denied before any password is checked; the state
// is encoded once and added to both redirects.
Response LocalWebsite::approve_browser(const Request& request) {
  const auto form = form_of(request.body);
  const std::string redirect = field(form, "redirect_uri");
  if (!loopback_callback(redirect)) return html_page(400, "Sign-in link not valid", "<p>Start again.</p>");
  const std::string state = url::form_urlencode({{"state", field(form, "state")}});
  if (field(form, "decision") == "deny") {
    return {.status = 302, .headers = {{"Location", redirect + "?error=access_denied&" + state}}};
  }
  if (!sample_account(field(form, "username"), field(form, "password")) || field(form, "code") != kSampleOneTimeCode) {
    return html_page(401, "Sign-in failed",
                     "<p>The username, password or one-time code is not right. Go back and try again.</p>");
  }
  // The code lives five minutes and remembers client, challenge and callback, which the token
  // exchange must then match.
  const std::string code = random_text(24);
  {
    std::lock_guard lock(sessions_->mutex);
    sessions_->codes[code] = {field(form, "client_id"), field(form, "code_challenge"), redirect,
                              Clock::now() + std::chrono::minutes(5)};
  }
  return {.status = 302,
          .headers = {{"Location", redirect + "?" + url::form_urlencode({{"code", code}}) + "&" + state}}};
}

// One lock covers both grants, so two requests cannot both redeem the same code or device entry.
Response LocalWebsite::token(const Request& request) {
  const auto body = json_body(request);
  if (!body) return oauth_error(400, "invalid_request", "Send a JSON object.");
  const std::string grant = text_of(*body, "grant_type");
  std::lock_guard lock(sessions_->mutex);
  if (grant == "authorization_code") {
    auto it = sessions_->codes.find(text_of(*body, "code"));
    if (it == sessions_->codes.end()) return oauth_error(400, "invalid_grant", "");
    const Sessions::Attempt attempt = it->second;
    sessions_->codes.erase(it);  // a code is good for one exchange, right or wrong
    // A code older than five minutes, a different client_id or redirect_uri, or a verifier whose
    // S256 challenge differs from the stored one all give the same invalid_grant.
    if (Clock::now() > attempt.expires || attempt.client_id != text_of(*body, "client_id") ||
        attempt.redirect_uri != text_of(*body, "redirect_uri") ||
        loopback_flow::challenge_for(text_of(*body, "code_verifier")).value_or("") != attempt.challenge) {
      return oauth_error(400, "invalid_grant", "");
    }
    return json_reply(200, sessions_->issue());
  }
  // An unknown or timed-out device code reads as expired_token; a pending one stays until
  // approved, denied or replaced, and an approved or denied entry is removed when this read
  // reports it.
  if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
    auto it = sessions_->devices.find(text_of(*body, "device_code"));
    if (it == sessions_->devices.end() || Clock::now() > it->second.expires) {
      return oauth_error(400, "expired_token", "");
    }
    if (it->second.denied) {
      sessions_->devices.erase(it);
      return oauth_error(400, "access_denied", "The sign-in was declined.");
    }
    if (!it->second.approved) return oauth_error(400, "authorization_pending", "");
    sessions_->devices.erase(it);
    return json_reply(200, sessions_->issue());
  }
  return oauth_error(400, "unsupported_grant_type", "");
}

Response LocalWebsite::device_code(const Request& request) {
  if (!json_body(request)) return oauth_error(400, "invalid_request", "Send a JSON object.");
  const std::string code = random_text(24);
  {
    std::lock_guard lock(sessions_->mutex);
    // One user code at a time: a new request replaces what was waiting.
    sessions_->devices.clear();
    sessions_->devices[code] = {false, false, Clock::now() + std::chrono::minutes(10)};
  }
  // The page is the site root with a fragment; the user code sits inside that fragment, which the
  // browser keeps to itself, so device_page's script reads it from location.hash.
  const std::string page = origin() + "/#account/device";
  return json_reply(200, {{"device_code", code},
                          {"user_code", std::string(kUserCode)},
                          {"verification_uri", page},
                          {"verification_uri_complete", page + "?user_code=" + std::string(kUserCode)},
                          {"expires_in", 600},
                          {"interval", 5}});
}

Response LocalWebsite::device_page(const Request&) {
  return html_page(200, "Connect Ostrel Manager",
                   "<form method=\"post\" action=\"/account/device/approve\">"
                   "<label>Code shown by the Manager <input id=\"user_code\" name=\"user_code\"></label>"
                   "<label>Username <input name=\"username\" autocomplete=\"username\"></label>"
                   "<label>Password <input name=\"password\" type=\"password\"></label>"
                   "<label>One-time code <input name=\"code\" inputmode=\"numeric\"></label>"
                   "<button name=\"decision\" value=\"approve\">Allow</button> "
                   "<button name=\"decision\" value=\"deny\">Deny</button></form>"
                   "<script>const m=location.hash.match(/user_code=([^&]*)/);"
                   "if(m)document.getElementById('user_code').value=decodeURIComponent(m[1]);</script>");
}

// Only the fixed user code is known. A denial needs no credentials, and either outcome marks every
// waiting device, of which device_code leaves at most one.
Response LocalWebsite::approve_device(const Request& request) {
  const auto form = form_of(request.body);
  if (field(form, "user_code") != kUserCode)
    return html_page(400, "Unknown code", "<p>Check the code the Manager shows.</p>");
  const bool deny = field(form, "decision") == "deny";
  if (!deny && (!sample_account(field(form, "username"), field(form, "password")) ||
                field(form, "code") != kSampleOneTimeCode)) {
    return html_page(401, "Sign-in failed", "<p>The username, password or one-time code is not right.</p>");
  }
  std::lock_guard lock(sessions_->mutex);
  for (auto& [_, device] : sessions_->devices) (deny ? device.denied : device.approved) = true;
  return html_page(200, deny ? "Declined" : "Connected", "<p>You can go back to Ostrel Manager.</p>");
}

// The text after "Bearer ", seven characters, is the token; no header, another scheme or an
// unknown token gives none.
std::optional<std::string> LocalWebsite::device_of(const Request& request) {
  const auto authorization = request.header("Authorization");
  if (!authorization || !authorization->starts_with("Bearer ")) return std::nullopt;
  std::lock_guard lock(sessions_->mutex);
  auto it = sessions_->tokens.find(authorization->substr(7));
  if (it == sessions_->tokens.end()) return std::nullopt;
  return it->second;
}

// Removes the caller's own token and saves at once; a missing or unknown token gets 401 and
// nothing is saved.
Response LocalWebsite::revoke(const Request& request) {
  const auto authorization = request.header("Authorization");
  std::lock_guard lock(sessions_->mutex);
  if (!authorization || !authorization->starts_with("Bearer ") || !sessions_->tokens.erase(authorization->substr(7))) {
    return oauth_error(401, "invalid_token", "");
  }
  sessions_->save();
  return {.status = 204};
}

// Filters by the channel query: "all" lists every release, any other value only that channel, and
// a missing channel matches none. The release named publish_later is left out while published_ is
// false.
Response LocalWebsite::manifest(const Request& request) {
  const auto device = device_of(request);
  if (!device) return oauth_error(401, "invalid_token", "Sign in again.");
  const auto query = request.target.find('?');
  const auto pairs = form_of(query == std::string::npos ? "" : std::string_view(request.target).substr(query + 1));
  const std::string channel = field(pairs, "channel");
  json::Value releases = json::Value::array();
  for (const auto& file : files_) {
    if (!published_ && file.release["name"] == options_.publish_later) continue;
    if (channel == "all" || file.release["channel"] == channel) releases.push_back(file.release);
  }
  // issuedAt is in milliseconds since the Unix epoch.
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const json::Value payload = {
      {"schemaVersion", 1},
      {"issuedAt", now.count()},
      {"device", *device},
      {"releases", releases},
      {"updatePolicy",
       {{"verifyHash", true}, {"installAtSafeRestart", true}, {"atomicReplacement", true}, {"rollbackRequired", true}}},
      {"access", {{"tester", true}}}};
  // The payload goes back wrapped in signer_'s envelope, not as a plain object.
  return json_reply(200, signer_.envelope(payload));
}

// Serves the bytes only to a known token; they are the same bytes release_object hashed and
// measured, so size and sha256 match.
Response LocalWebsite::download(const Request& request, const SampleFile& file) {
  if (!device_of(request)) return oauth_error(401, "invalid_token", "Sign in again.");
  return {.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = file.bytes};
}

}  // namespace ostrel::testing
