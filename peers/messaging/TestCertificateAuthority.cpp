/*
 * Makes X.509 certificates with OpenSSL: a self-signed root and the server certificates signed by
 * it. create() and issue() take the same path: a fresh key, then newCertificate() for serial,
 * dates, subject and public key, then the issuer name and extensions, and the signature last,
 * because it covers everything set before it. load() restores the same pair of key and certificate
 * from PEM files. That pair lives in Impl and is only read by issue(), so one authority can issue
 * many certificates.
 */
#include "peers/messaging/TestCertificateAuthority.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/Value.h"
#include "platform/foundation/FileIO.h"

namespace peers {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

KeyPtr newKey() { return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// Only whether the text parses matters. The buffer has 16 bytes because inet_pton() fills that
// many for IPv6; IPv4 needs 4.
bool isIpLiteral(const std::string& name) {
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

bool setRandomSerial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // positive
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (!bn) return false;
    // Writes into the certificate's own serial number, so the result must not be freed here; only
    // the BIGNUM is ours.
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    return serial != nullptr;
}

// Builds an extension from OpenSSL's configuration syntax. The context names issuer and subject
// because some values are computed from them: "hash" needs the subject's public key to be set
// already, and "keyid:always" fails unless the issuer carries a subject key identifier.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    // X509_add_ext() stores a copy, so this extension is freed whether or not that worked.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

CertPtr newCertificate(const std::string& commonName, EVP_PKEY* key, int days) {
    CertPtr cert(X509_new());
    // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !setRandomSerial(cert.get())) return nullptr;
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Counted from now, not from the backdated start: 30 days give 2,592,000 seconds ahead, and
    // the whole span is an hour longer.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // The certificate keeps its own hold on the key, so the caller still owns `key` and signs or
    // writes with it later.
    if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
    return cert;
}

bool writeText(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    return platform::writeFileAtomically(path.string(), platform::dataFromString(text), mode);
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // `data` points into the BIO's buffer, so the text is copied before the caller frees the BIO.
    const long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

std::string certPEM(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
    return bioText(bio.get());
}

std::string keyPEM(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted and load() can read it without a
    // password.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return bioText(bio.get());
}

}  // namespace

struct TestCertificateAuthority::Impl {
    KeyPtr key;
    CertPtr cert;
};

TestCertificateAuthority::TestCertificateAuthority(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
TestCertificateAuthority::~TestCertificateAuthority() = default;

std::unique_ptr<TestCertificateAuthority> TestCertificateAuthority::create(
    const std::string& commonName, int days) {
    auto impl = std::make_unique<Impl>();
    impl->key = newKey();
    if (!impl->key) return nullptr;
    impl->cert = newCertificate(commonName, impl->key.get(), days);
    if (!impl->cert) return nullptr;
    X509* c = impl->cert.get();
    // Subject and issuer are the same certificate here, which makes it self-signed. The subject
    // key identifier is what issue() later refers to. X509_sign() returns the signature's size, so
    // success is any positive number.
    if (X509_set_issuer_name(c, X509_get_subject_name(c)) != 1 ||
        !addExtension(c, c, NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(c, c, NID_subject_key_identifier, "hash") ||
        X509_sign(c, impl->key.get(), EVP_sha256()) <= 0)
        return nullptr;
    return std::unique_ptr<TestCertificateAuthority>(new TestCertificateAuthority(std::move(impl)));
}

std::unique_ptr<TestCertificateAuthority> TestCertificateAuthority::load(
    const std::filesystem::path& certFile, const std::filesystem::path& keyFile) {
    auto impl = std::make_unique<Impl>();
    if (FILE* f = std::fopen(certFile.c_str(), "r")) {
        impl->cert.reset(PEM_read_X509(f, nullptr, nullptr, nullptr));
        std::fclose(f);
    }
    if (FILE* f = std::fopen(keyFile.c_str(), "r")) {
        impl->key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
        std::fclose(f);
    }
    // A file that is missing or does not parse leaves its pointer null, so one check covers both
    // files.
    if (!impl->cert || !impl->key) return nullptr;
    return std::unique_ptr<TestCertificateAuthority>(new TestCertificateAuthority(std::move(impl)));
}

bool TestCertificateAuthority::write(const std::filesystem::path& certFile,
                                     const std::filesystem::path& keyFile) const {
    // Both texts are made before either file is touched, so an encoding failure writes nothing.
    const std::string cert = certPEM(impl_->cert.get());
    const std::string key = keyPEM(impl_->key.get());
    return !cert.empty() && !key.empty() && writeText(certFile, cert, 0644) &&
           writeText(keyFile, key, 0600);
}

bool TestCertificateAuthority::issue(const std::vector<std::string>& names,
                                     const std::filesystem::path& certFile,
                                     const std::filesystem::path& keyFile, int days) const {
    if (names.empty()) return false;
    KeyPtr key = newKey();
    if (!key) return false;
    CertPtr cert = newCertificate(names.front(), key.get(), days);
    if (!cert) return false;
    std::string altNames;
    for (const auto& n : names) {
        // The names are joined into one comma-separated text for OpenSSL, where a comma inside a
        // name would start another entry.
        if (n.empty() || n.find_first_of(",\n") != std::string::npos) return false;
        if (!altNames.empty()) altNames += ",";
        altNames += (isIpLiteral(n) ? "IP:" : "DNS:") + n;
    }
    X509* c = cert.get();
    X509* ca = impl_->cert.get();
    // The issuer name must equal the CA's subject, since verifiers find the issuer by it. The
    // signature uses the CA's key, while the certificate holds the new one.
    if (X509_set_issuer_name(c, X509_get_subject_name(ca)) != 1 ||
        !addExtension(c, ca, NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(c, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !addExtension(c, ca, NID_ext_key_usage, "serverAuth") ||
        !addExtension(c, ca, NID_subject_alt_name, altNames) ||
        !addExtension(c, ca, NID_authority_key_identifier, "keyid:always") ||
        X509_sign(c, impl_->key.get(), EVP_sha256()) <= 0)
        return false;
    const std::string certText = certPEM(c);
    const std::string keyText = keyPEM(key.get());
    return !certText.empty() && !keyText.empty() && writeText(certFile, certText, 0644) &&
           writeText(keyFile, keyText, 0600);
}

std::string TestCertificateAuthority::certificatePEM() const { return certPEM(impl_->cert.get()); }

}  // namespace peers
