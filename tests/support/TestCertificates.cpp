/*
 * Makes a short-lived authority and a localhost certificate signed by it, by running three openssl
 * commands through the shell, and reports their joint result in ok.
 */
#include "support/TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kqtest {

TestCertificates makeTestCertificates(const std::string& directory) {
    namespace fs = std::filesystem;
    fs::create_directories(directory);
    TestCertificates c;
    c.caCert = directory + "/ca.pem";
    c.serverCert = directory + "/server.pem";
    c.serverKey = directory + "/server.key";
    std::string caKey = directory + "/ca.key", csr = directory + "/server.csr",
                ext = directory + "/server.ext";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl reads it.
    std::ofstream(ext) << "subjectAltName=DNS:localhost\n";
    std::string q = "'";
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kq-test-ca -keyout " + q +
        caKey + q + " -out " + q + c.caCert + q + " >/dev/null 2>&1 && " +
        "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + q + c.serverKey +
        q + " -out " + q + csr + q + " >/dev/null 2>&1 && " +
        "openssl x509 -req -in " + q + csr + q + " -CA " + q + c.caCert + q + " -CAkey " + q +
        caKey + q + " -CAcreateserial -days 2 -extfile " + q + ext + q + " -out " + q +
        c.serverCert + q + " >/dev/null 2>&1";
    // The && chain stops at the first failing command, so zero means all three succeeded. The
    // paths are filled in even when ok is false.
    c.ok = std::system(cmd.c_str()) == 0;
    return c;
}

}  // namespace kqtest
