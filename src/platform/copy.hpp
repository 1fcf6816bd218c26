#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "error.hpp"

namespace ostrel::copy {

// What the one recursive flushing copier keeps of the source's permission
// bits; the install's copy and the self-update's differ only in these.
struct CopyRules {
  bool folder_bits = true;    // folders get their source's bits
  unsigned file_bits = 0777;  // the bits of a file's mode its copy gets
};

// What stopped the copier: a failed call (with its errno), or a link or a
// special file at `path`, which it never copies; `error` words either.
struct CopyStop {
  enum class Refused : std::uint8_t { No, Link, Special };
  Error error;
  Refused refused = Refused::No;
  std::filesystem::path path;
};

// A recursive copy that refuses links and special files; the destination
// must not exist. Every file and folder it makes is on the device once it
// returns success. A failure of an earlier file's flush is reported before
// whatever stopped the copy later.
std::expected<void, CopyStop> copy_flushed(const std::filesystem::path& source,
                                           const std::filesystem::path& destination, const CopyRules& rules);

}  // namespace ostrel::copy
