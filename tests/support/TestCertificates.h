#pragma once
// A throw-away certificate authority and a server certificate for "localhost" (no IP
// names), made with the openssl command in a folder of the caller's choice.
#include <string>

namespace kqtest {

struct TestCertificates {
    std::string caCert;      // PEM of the authority, to trust
    std::string serverCert;  // PEM of the server certificate for "localhost"
    std::string serverKey;
    bool ok = false;
};

TestCertificates makeTestCertificates(const std::string& directory);

}  // namespace kqtest
