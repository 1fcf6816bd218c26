#pragma once

#include <chrono>
#include <string>

namespace ostrel::testing {

// A certificate authority made fresh for this test process, and a server
// certificate it issued for 127.0.0.1 and localhost. Tests store no key; the
// local website keeps its own in its scratch folder.
struct TestCa {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// The process's CA: the one given to `use_test_ca` before the first call,
// else a fresh one valid for a week.
const TestCa& test_ca();

// A fresh CA and server certificate, valid for `validity` from an hour ago.
TestCa make_test_ca(std::chrono::seconds validity);
// Serves with `ca` instead of a fresh one; only before the first `test_ca`.
void use_test_ca(TestCa ca);

// Adds the test CA to what the transport trusts in this process. Only test
// binaries link this; the application cannot trust anything but its roots.
void trust_test_ca();
// Trusts these roots instead: another process's test CA, handed on as PEM.
void trust_roots(std::string pem);

}  // namespace ostrel::testing
