#pragma once

#include <cstdint>

namespace ostrel::testing {

// A close-on-exec listening socket on 127.0.0.1 with a port of the system's
// choosing; throws when it cannot listen.
int listen_on_loopback(std::uint16_t& port, int backlog);

}  // namespace ostrel::testing
