#pragma once
// A throw-away certificate authority made at start of a test peer: an EC P-256 key and a
// self-signed CA certificate, able to issue server certificates for DNS names and IP
// addresses. Keys are written with mode 0600.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace peers {

class TestCertificateAuthority {
public:
    // A new CA named `commonName`, valid from an hour ago for `days` days. nullptr when
    // OpenSSL fails.
    static std::unique_ptr<TestCertificateAuthority> create(const std::string& commonName,
                                                            int days = 30);
    // Loads a CA written by write() before.
    static std::unique_ptr<TestCertificateAuthority> load(const std::filesystem::path& certFile,
                                                          const std::filesystem::path& keyFile);
    ~TestCertificateAuthority();

    // Writes the CA certificate (PEM) and its key (PEM, mode 0600).
    bool write(const std::filesystem::path& certFile, const std::filesystem::path& keyFile) const;
    // Issues a server certificate whose subject is the first name and whose subject
    // alternative names are all `names` (IP literals become IP entries, others DNS entries).
    bool issue(const std::vector<std::string>& names, const std::filesystem::path& certFile,
               const std::filesystem::path& keyFile, int days = 30) const;

    // The CA certificate as PEM text.
    std::string certificatePEM() const;

private:
    struct Impl;
    explicit TestCertificateAuthority(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers
