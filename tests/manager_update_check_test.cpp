/*
 * Checks how the controller's Manager self-update picks a release and where it stops. Each case
 * publishes entries on a local release site, stores a session token and calls update_manager. When
 * an entry is chosen, it is downloaded with that token as a bearer header, and then the hand-off
 * refuses because the test binary is no application bundle. When no entry is chosen, the result is
 * a local "no longer available" error and no download request. An expired sign-in stops before any
 * request is made.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller.hpp"
#include "controller/self_update.hpp"
#include "self_update/bundle.hpp"
#include "support/memory_token_store.hpp"
#include "support/release_site.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

using testing::Published;

// An empty name becomes "ostrel-manager-<version>.zip", the only form the cases accept; for
// example, version 1.1.0 gives "ostrel-manager-1.1.0.zip".
Published manager(std::string version, std::string name = "", std::string arch = "x86_64") {
  if (name.empty()) name = "ostrel-manager-" + version + ".zip";
  return {.card_id = "manager",
          .title = "Ostrel Manager",
          .version = std::move(version),
          .name = std::move(name),
          .bytes = "package",
          .arch = std::move(arch)};
}

// The cases refuse 1.0.5 and older, so only a later version counts. The download path carries the
// chosen entry's 1-based place in the published list, so the case with a misnamed entry first
// expects 2.
TEST(ManagerUpdate, OnlyANewerPackageForThisBuildIsHandedOn) {
  const std::string gone = "The Manager update is no longer available. Check for updates again.";
  const struct {
    const char* name;
    std::vector<Published> releases;
    std::string download;  // empty: nothing is handed on
  } cases[] = {
      {"no manager entry", {{.bytes = "plugin"}}, ""},
      {"same version", {manager("1.0.5")}, ""},
      {"older version", {manager("1.0.4")}, ""},
      {"another architecture only", {manager("1.1.0", "", "arm64"), manager("1.0.5")}, ""},
      {"no prefix", {manager("1.1.0", "manager-1.1.0.zip")}, ""},
      {"no suffix", {manager("1.1.0", "ostrel-manager-1.1.0.tar")}, ""},
      {"no hyphen after the prefix", {manager("1.1.0", "ostrel-manager.zip")}, ""},
      {"newer", {manager("1.1.0")}, "/downloads/1/ostrel-manager-1.1.0.zip"},
      {"first match in manifest order",
       {manager("1.1.0", "x.zip"), manager("1.1.0"), manager("1.1.0")},
       "/downloads/2/ostrel-manager-1.1.0.zip"},
      {"newer beside another architecture",
       {manager("1.1.0", "", "arm64"), manager("1.1.0")},
       "/downloads/2/ostrel-manager-1.1.0.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ReleaseSite site;
    site.publish(c.releases);
    testing::TempDir data;
    auto store = std::make_shared<testing::MemoryTokenStore>();
    store->set("device-default", tokens::SessionCredential{"tok-1", std::nullopt, std::nullopt}.encode());
    controller::Controller controller(site.config(), data.path(), store, [](std::string_view) {});

    // The job release names this build as macOS on x86_64, and the architecture cases show that
    // arm64 entries are passed over.
    manifest::Release job_release;
    job_release.platform = "macos";
    job_release.arch = "x86_64";
    const auto updated = controller.update_manager(job_release, [](auto, auto) {});
    ASSERT_FALSE(updated);  // the test binary is no application bundle: the hand-off itself refuses
    if (!c.download.empty()) {
      EXPECT_EQ(updated.error().message, self_update::bundle::kNotABundle);
      const auto requests = site.requests();
      // The two requests are the manifest, then the one download.
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].path, c.download);
      EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1");
    } else {
      EXPECT_EQ(updated.error().message, gone);
      EXPECT_EQ(updated.error().code, "");
      EXPECT_EQ(updated.error().kind, ErrorKind::Local);
      EXPECT_EQ(site.count("/downloads/"), 0u);
    }
  }
}

TEST(ManagerUpdate, AnExpiredSignInStopsBeforeTheManifest) {
  testing::ReleaseSite site;
  site.publish({manager("1.1.0")});
  testing::TempDir data;
  auto store = std::make_shared<testing::MemoryTokenStore>();
  // The credential's second field and the injected clock both read 1000, and that equal value
  // already counts as expired, so the result is unauthorized and the site is never asked.
  store->set("device-default", tokens::SessionCredential{"tok-1", 1000, std::nullopt}.encode());
  controller::Controller controller(
      site.config(), data.path(), store, [](std::string_view) {}, settings::Settings{}, [] { return 1000; });
  const auto updated = controller.update_manager({}, [](auto, auto) {});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().code, "unauthorized");
  EXPECT_TRUE(site.requests().empty());
}

}  // namespace
}  // namespace ostrel
