#include "self_update/startup.hpp"

#include <optional>

#include "codes.hpp"
#include "environment.hpp"
#include "install/lock.hpp"
#include "platform/fd.hpp"
#include "platform/self_process.hpp"
#include "self_update/bundle.hpp"
#include "self_update/transaction.hpp"

namespace ostrel::self_update::startup {

std::filesystem::path restored_executable(const std::filesystem::path& restored) {
  if (restored.extension() == ".app") return restored / "Contents" / "MacOS" / "ostrel-updater";
  return restored;
}

Result<void> recover_before_launch(const std::filesystem::path& data_folder) {
  std::optional<std::filesystem::path> restored;
  {
    auto guard = install::lock::mutation_guard(data_folder / "manager-update");
    if (!guard) {
      // The copy an update is starting: the updater holds the lock while it
      // waits for this copy's ready line, and recovers itself if none comes.
      if (guard.error().code == codes::kMutationBusy && environment::pending_update_ready()) return {};
      return std::unexpected(guard.error());
    }
    restored = OSTREL_TRY(transaction::recover_replacement(data_folder / "manager-update"));
    // A copy an update was killed while preparing, before any record named it.
    if (auto executable = self_process::executable_path()) {
      if (auto bundle = ostrel::self_update::bundle::running(*executable)) {
        transaction::remove_unrecorded_copies(data_folder / "manager-update", bundle->parent_path(), *bundle);
      }
    }
  }  // The lock is given up before the process image is.
  if (!restored) return {};

  const Error failed = self_process::replace_image(restored_executable(*restored), environment::current().arguments,
                                                   environment::inherited());
  return std::unexpected(failed.with_message("The previous Manager was restored but could not restart: " +
                                             failed.message + ". Close the Manager and open it again."));
}

}  // namespace ostrel::self_update::startup
