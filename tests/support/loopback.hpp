#pragma once

#include <cstdint>

namespace ostrel::testing {

// A close-on-exec listening socket on a loopback address (127.0.0.1 unless
// told otherwise) on `port`, or on a port of the system's choosing when it is
// 0; `port` then holds the port bound. Throws when it cannot listen.
int listen_on_loopback(std::uint16_t& port, int backlog, const char* address = "127.0.0.1");

}  // namespace ostrel::testing
