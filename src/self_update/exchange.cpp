#include "self_update/exchange.hpp"

#include "install/durable.hpp"
#include "platform/fsops.hpp"
#include "self_update.hpp"

namespace ostrel::self_update::exchange {

Result<void> swap(const std::filesystem::path& target, const std::filesystem::path& temporary) {
  OSTREL_TRY(fsops::exchange(target, temporary));
  // The exchange is not durable until the folder holding both names is.
  return install::durable::sync_dir(target.parent_path());
}

}  // namespace ostrel::self_update::exchange
