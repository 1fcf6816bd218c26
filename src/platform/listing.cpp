/*
 * Steps through a directory's entries, giving up after a fixed number of readdir errors.
 */
#include "platform/listing.hpp"

#include <cerrno>

namespace ostrel::listing {

namespace {
constexpr int kRetries = 16;
}  // namespace

const dirent* Entries::next() {
  while (failures_ < kRetries) {
    // readdir returns null both at the end and on an error, so only errno tells them apart.
    errno = 0;
    if (const dirent* entry = ::readdir(dir_)) return entry;
    if (errno == 0) return nullptr;
    // The failure count is a member, so the limit holds across all calls, not per call.
    ++failures_;
  }
  return nullptr;
}

}  // namespace ostrel::listing
