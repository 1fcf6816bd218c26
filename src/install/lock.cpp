#include "install/lock.hpp"

#include "codes.hpp"
#include "data_dir.hpp"
#include "install/durable.hpp"
#include "platform/fsops.hpp"

namespace ostrel::install::lock {

MutationGuard& MutationGuard::operator=(MutationGuard&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

void MutationGuard::release() noexcept {
  if (!fd_) return;
  fsops::unlock(fd_.get());
  fd_.reset();
}

Result<MutationGuard> mutation_guard(const std::filesystem::path& folder) {
  // Only the data folder and its "manager-update" are ever locked; the
  // system's text alone would not say which folder the user must mend: the
  // level that is in the way, which may lie above the one asked for.
  if (auto made = durable::create_dir_all(folder, data_dir::kFolderMode, data_dir::private_levels(folder)); !made) {
    return std::unexpected(naming(made.error().relabel(ErrorKind::Local), fsops::first_non_folder(folder)));
  }
  const std::filesystem::path lock_file = folder / "mutations.lock";
  auto fd = fsops::open_or_create(lock_file, 0666);
  if (!fd) return std::unexpected(naming(fd.error().relabel(ErrorKind::Local), lock_file));
  // Whatever stops the lock, the holder is never waited for.
  if (!fsops::lock_now(fd->get(), lock_file)) return fail(ErrorKind::Local, kBusyMessage, codes::kMutationBusy);
  return MutationGuard(std::move(*fd));
}

}  // namespace ostrel::install::lock
