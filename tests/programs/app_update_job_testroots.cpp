// Runs the work job for the program's own catalogue entry the way the window
// does, against a release website of its own that publishes the package in
// the file named by the first argument as a newer Manager. The data folder is
// the second argument. Prints one line per job event, then "downloads {n}".
// The job is given longer than the new copy has to confirm, so that a failed
// handshake still shows its error line.
#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "catalog.hpp"
#include "controller.hpp"
#include "environment.hpp"
#include "manager_entry.hpp"
#include "support/memory_token_store.hpp"
#include "support/release_site.hpp"
#include "support/task_events.hpp"
#include "support/test_ca.hpp"
#include "support/test_website.hpp"
#include "tokens.hpp"
#include "ui/tasks/runner.hpp"

namespace {

int run(const char* package_path, const char* data_dir) {
  using namespace ostrel;
  std::ifstream in(package_path, std::ios::binary);
  if (!in) return 2;
  const std::string package((std::istreambuf_iterator<char>(in)), {});

  testing::ReleaseSite site;
  site.publish({{.card_id = "manager",
                 .title = "Ostrel Manager",
                 .version = "1.2.0",
                 .name = "ostrel-manager-1.2.0.zip",
                 .bytes = package}});
  auto store = std::make_shared<testing::MemoryTokenStore>();
  store->set(std::string(tokens::kCredentialAccount),
             tokens::SessionCredential{"tok-1", std::nullopt, std::nullopt}.encode());
  auto controller = std::make_shared<controller::Controller>(site.config(), data_dir, store, [](std::string_view) {});

  auto verified = controller->check(manifest::Channel::All);
  if (!verified) {
    std::printf("check failed: %s\n", verified.error().message.c_str());
    return 3;
  }
  auto entries = catalog::build_entries_for(verified->releases, {}, "macos", "x86_64");
  manager_entry::mark(entries);
  const auto own = std::ranges::find_if(entries, [](const catalog::Entry& e) { return e.is_manager; });
  if (own == entries.end()) return 4;

  auto [sender, receiver] = ui::tasks::channel::make<ui::events::TaskEvent>();
  const ui::tasks::runner::Runner runner(sender, controller);
  runner.work(ui::events::Job::main(ui::events::JobKind::Update, *own), std::make_shared<std::atomic<bool>>(false));
  for (const std::string& line : testing::drain_until_end(receiver, std::chrono::seconds(45)))
    std::printf("%s\n", line.c_str());
  std::printf("downloads %zu\n", site.count("/downloads/"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ostrel::testing::clear_proxy_environment();
  ostrel::environment::capture(argc, argv);
  ostrel::testing::trust_test_ca();
  if (argc != 3) return 2;
  return run(argv[1], argv[2]);
}
