#pragma once

#include "error.hpp"

namespace ostrel::self_update {

// The new copy's half of the restart handshake: prints
// "OSTREL_MANAGER_READY:{token}" and a line feed once, when this copy was
// started by an updating one; every later call does nothing.
void acknowledge_startup();
// The same, written to `fd` in place of standard output.
void acknowledge_startup(int fd);

}  // namespace ostrel::self_update
