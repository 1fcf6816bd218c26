#pragma once

#include <cstdint>
#include <optional>

namespace ostrel::ui::tasks::runner {

// The busy code of a running job and the payload of its end; 255 in the
// state means none runs, and no job has that kind.
enum class TaskKind : std::uint8_t {
  Session = 0,
  BrowserSignIn = 1,
  PasswordSignIn = 2,
  SignOut = 3,
  Check = 4,  // also the search for existing copies
  Work = 5,   // install, update, repair, uninstall, the application's update
};

// How far a work job's download has got.
struct Progress {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;  // the expected size, when known
  bool operator==(const Progress&) const = default;
};

}  // namespace ostrel::ui::tasks::runner
