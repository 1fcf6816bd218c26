#pragma once

#include <string>

namespace ostrel::testing {

// A certificate authority made fresh for this test process, and a server
// certificate it issued for 127.0.0.1 and localhost. No key is ever stored.
struct TestCa {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

const TestCa& test_ca();

// Adds the test CA to what the transport trusts in this process. Only test
// binaries link this; the application cannot trust anything but its roots.
void trust_test_ca();
// Trusts these roots instead: another process's test CA, handed on as PEM.
void trust_roots(std::string pem);

}  // namespace ostrel::testing
