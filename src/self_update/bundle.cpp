/*
 * Finds the ".app" folder three levels above the running executable, for example A.app from
 * A.app/Contents/MacOS/a. It refuses a path that reaches the root or runs out before then.
 */
#include "self_update/bundle.hpp"

namespace ostrel::self_update::bundle {

Result<std::filesystem::path> running(const std::filesystem::path& executable) {
  std::filesystem::path bundle = executable;
  for (int i = 0; i < 3; ++i) {
    if (bundle.empty() || bundle == bundle.root_path()) return std::unexpected(Error::local(kNotABundle));
    bundle = bundle.parent_path();
  }
  if (bundle.extension() != ".app") return std::unexpected(Error::local(kNotABundle));
  return bundle;
}

}  // namespace ostrel::self_update::bundle
