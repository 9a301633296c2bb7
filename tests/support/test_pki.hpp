#pragma once

#include <string>

namespace velamark::testing {

// A certificate authority and a server certificate it signed, for 127.0.0.1 and "localhost",
// made fresh at run time (P-256 keys, valid from an hour ago for two days). PEM texts.
struct TestPki {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// Stops the test program when OpenSSL cannot make the keys: no test could run without them.
TestPki make_test_pki();

}  // namespace velamark::testing
