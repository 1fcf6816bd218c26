#include "install/durable.hpp"

#include <cerrno>

#include "data_dir.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"

namespace ostrel::install::durable {
namespace {

Result<void> finish_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto from_parent = from.parent_path();
  if (!from_parent.empty()) {
    if (auto synced = sync_dir(from_parent); !synced) return synced;
  }
  const auto to_parent = to.parent_path();
  if (to_parent.empty() || to_parent == from_parent) return {};
  return sync_dir(to_parent);
}

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  auto tmp = target;
  tmp.replace_extension("atomic-tmp");
  return tmp;
}

Result<void> write(const std::filesystem::path& target, std::string_view bytes) {
  const auto parent = target.parent_path();
  if (parent.empty()) return std::unexpected(Error::local("metadata has no parent"));
  // Every file written this way is one of the program's own, in the data folder.
  OSTREL_TRY(fsops::make_dirs(parent, data_dir::kFolderMode, data_dir::private_levels(parent)));

  const auto tmp = temporary_sibling(target);
  auto fd = OSTREL_TRY(fsops::create_truncate(tmp, 0666));
  // A failure from here on leaves the temporary where it is: removing it
  // would be one more call on a disk that just failed, and the next write of
  // the target truncates it and renames it away.
  OSTREL_TRY(fsops::write_all(fd.get(), bytes, tmp));
  OSTREL_TRY(fsops::flush_retrying_eintr(fd.get(), tmp));
  fd.reset();
  return durable::rename(tmp, target);
}

Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  OSTREL_TRY(fsops::rename(from, to));
  return finish_rename(from, to);
}

Result<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  OSTREL_TRY(fsops::rename_noreplace(from, to));
  return finish_rename(from, to);
}

Result<void> create_dir_all(const std::filesystem::path& folder, unsigned mode, int levels) {
  if (auto kind = fsops::lookup(folder, true); kind && *kind == fsops::Kind::Folder) return {};
  const auto parent = folder.parent_path();
  if (parent.empty() || parent == folder) return std::unexpected(Error::local("Directory has no existing ancestor"));
  auto made_parent = levels > 1 ? create_dir_all(parent, mode, levels - 1) : create_dir_all(parent);
  if (!made_parent) return made_parent;
  if (auto made = fsops::make_dir(folder, mode); !made) {
    // Another process may have made it meanwhile; only a folder will do.
    auto kind = fsops::lookup(folder, true);
    if (made.error().os_error != EEXIST || !kind || *kind != fsops::Kind::Folder) return made;
  }
  // The new folder and its name in the parent both have to reach the device.
  if (auto synced = sync_dir(folder); !synced) return synced;
  return sync_dir(parent);
}

Result<void> sync_dir(const std::filesystem::path& folder) {
  auto fd = OSTREL_TRY(fsops::open_folder(folder));
  return fsops::flush_retrying_eintr(fd.get(), folder);
}

Result<void> remove_tree(const std::filesystem::path& path) {
  auto kind = OSTREL_TRY(fsops::lookup(path, false));
  if (kind != fsops::Kind::Folder) return fsops::unlink(path);
  auto names = OSTREL_TRY(fsops::list_folder(path));
  for (const auto& name : names) {
    if (auto removed = remove_tree(path / name); !removed) return removed;
  }
  return fsops::remove_dir(path);
}

Result<void> remove(const std::filesystem::path& path) {
  if (auto kind = fsops::lookup(path, false); !kind) {
    if (kind.error().os_error == ENOENT) return {};
    return std::unexpected(kind.error());
  }
  if (auto removed = remove_tree(path); !removed) return removed;
  const auto parent = path.parent_path();
  if (parent.empty()) return {};
  return sync_dir(parent);
}

}  // namespace ostrel::install::durable
