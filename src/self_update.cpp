#include "self_update.hpp"

#include "environment.hpp"
#include "platform/fd.hpp"
#include "platform/self_process.hpp"
#include "platform/unicode.hpp"

namespace ostrel::self_update {

void acknowledge_startup() { acknowledge_startup(self_process::kStandardOutput); }

void acknowledge_startup(int fd) {
  // Taken whatever follows, so the line is offered once at most.
  const auto token = environment::take_update_ready();
  if (!token || !unicode::is_utf8(*token)) return;
  // One write of the whole line: it reaches the pipe at once, unbuffered.
  // An updating copy that stopped listening learns nothing from a failure here.
  (void)fd::write_all(fd, "OSTREL_MANAGER_READY:" + *token + "\n");
}

}  // namespace ostrel::self_update
