#pragma once

#include <dirent.h>

namespace ostrel::listing {

// The next entry of an open folder listing, or nullptr at its end. An entry
// that cannot be read is skipped, not the rest of the listing; a listing
// that keeps failing ends after a few tries.
class Entries {
 public:
  explicit Entries(DIR* dir) : dir_(dir) {}
  const dirent* next();

 private:
  DIR* dir_;
  int failures_ = 0;
};

}  // namespace ostrel::listing
