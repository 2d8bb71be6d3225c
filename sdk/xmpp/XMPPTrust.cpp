/*
 * Judges a server's certificate chain against a set of trusted certificates with OpenSSL. An
 * evaluation parses the DER chain, borrows a store from a process-wide cache keyed by CA file and
 * its text, and puts the time, purpose and peer name on a context of its own before one verify
 * call checks them together. Stores are reference-counted and shared between threads, so the cache
 * can drop one while an evaluation still uses it. The cache's mutex guards only its list, not the
 * reading or parsing of files.
 */
#include "xmpp/XMPPTrust.h"

#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/foundation/FileIO.h"

namespace {
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Gives back one reference, not necessarily the store itself: the cache and each caller hold their
// own, and the last to let go frees it.
struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

// A store of the PEM certificates (and revocation lists) in `pem`; nullptr when it holds no
// certificate.
StorePtr storeFromPEM(const std::string& pem) {
    StorePtr store(X509_STORE_new());
    // The BIO reads `pem` in place without copying, so the text must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!store || !bio) return nullptr;
    std::unique_ptr<STACK_OF(X509_INFO), void (*)(STACK_OF(X509_INFO)*)> infos(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr),
        [](STACK_OF(X509_INFO)* s) { sk_X509_INFO_pop_free(s, X509_INFO_free); });
    if (!infos) return nullptr;
    int certificates = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        // The store takes its own reference, so freeing `infos` on return leaves the added
        // certificates alive.
        if (info->x509 && X509_STORE_add_cert(store.get(), info->x509) == 1) ++certificates;
        if (info->crl) X509_STORE_add_crl(store.get(), info->crl);
    }
    // A conditional expression gets no implicit move, and a StorePtr cannot be copied, hence the
    // explicit one.
    return certificates > 0 ? std::move(store) : nullptr;
}

// The trusted stores by CA file, each parsed once: parsing costs about a millisecond, once per
// connection otherwise. The file is read at every evaluation and its store made again when
// its text changed. The system's store (no file) is made once per process.
class TrustedStores {
public:
    static TrustedStores& shared() {
        static auto& stores = *new TrustedStores;  // never destroyed: used by exiting threads
        return stores;
    }

    // A reference to the store for `caFile`; nullptr when it cannot be read.
    StorePtr storeFor(const std::string& caFile) {
        std::string text;
        // For the system's store the text stays empty, so its entry matches on every later call.
        if (!caFile.empty()) {
            const auto data = platform::readFileData(caFile);
            if (!data) return nullptr;
            text.assign(data->begin(), data->end());
        }
        {
            platform::MutexLock lock(mutex_);
            for (const auto& entry : entries_) {
                // The text is part of the key: if a file cached with text A now reads B, nothing
                // matches and a new store is made from B.
                if (entry.caFile != caFile || entry.text != text) continue;
                // The entry keeps its reference; this extra one belongs to the returned pointer.
                X509_STORE_up_ref(entry.store.get());
                return StorePtr(entry.store.get());
            }
        }
        // Made without the lock, so a slow parse holds up no other evaluation. Two threads may
        // both miss and build the same store; the later one replaces the earlier entry below.
        StorePtr store;
        if (caFile.empty()) {
            store.reset(X509_STORE_new());
            if (store && X509_STORE_set_default_paths(store.get()) != 1) store.reset();
        } else {
            store = storeFromPEM(text);
        }
        // A failure is not cached: the next evaluation tries again, and an older entry for this
        // file stays.
        if (!store) return nullptr;
        platform::MutexLock lock(mutex_);
        // Dropping this file's old entry first keeps one entry per file and means that a changed
        // file pushes out no other.
        std::erase_if(entries_, [&](const Entry& entry) { return entry.caFile == caFile; });
        // Entries are in order of insertion, so a ninth file evicts the one stored longest ago,
        // however recently it was used.
        if (entries_.size() >= kMaxFiles) entries_.erase(entries_.begin());
        X509_STORE_up_ref(store.get());
        entries_.push_back(Entry{caFile, std::move(text), StorePtr(store.get())});
        return store;
    }

private:
    static constexpr std::size_t kMaxFiles = 8;
    struct Entry {
        std::string caFile;
        std::string text;
        StorePtr store;
    };
    platform::Mutex mutex_;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

bool looksLikeIP(const std::string& name) {
    if (name.find(':') != std::string::npos) return true;
    for (char c : name) {
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    }
    return !name.empty();
}
}  // namespace

XMPPTrust::XMPPTrust(std::vector<platform::Data> certificateChain, std::string peerName,
                     std::string caFile)
    : chain_(std::move(certificateChain)), peerName_(std::move(peerName)), caFile_(std::move(caFile)) {}

XMPPTrustResult XMPPTrust::evaluate(std::string* reason) const {
    auto fail = [&](XMPPTrustResult result, const std::string& why) {
        if (reason) *reason = why;
        return result;
    };
    if (chain_.empty()) return fail(XMPPTrustResultOtherError, "no certificate");
    if (peerName_.empty()) return fail(XMPPTrustResultOtherError, "no peer name");

    std::vector<X509Ptr> certs;
    for (const auto& der : chain_) {
        // d2i_X509 advances the pointer it is given, so it gets a copy.
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (x == nullptr) return fail(XMPPTrustResultOtherError, "unreadable certificate");
        certs.emplace_back(x);
    }
    // Borrows its certificates from `certs`: sk_X509_free releases the stack alone, where a
    // pop_free would free each certificate twice.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_free(s); });
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        &X509_STORE_CTX_free);
    if (!untrusted || !ctx) return fail(XMPPTrustResultOtherError, "out of memory");
    // Shared with other evaluations: only read here (the checks' parameters are the context's).
    const StorePtr store = TrustedStores::shared().storeFor(caFile_);
    if (!store) return fail(XMPPTrustResultOtherError, "cannot load trusted certificates");
    // Starts at 1 because certificate 0 is the one being verified. The others only help to build a
    // path and give no trust themselves.
    for (std::size_t i = 1; i < certs.size(); ++i) sk_X509_push(untrusted.get(), certs[i].get());
    if (X509_STORE_CTX_init(ctx.get(), store.get(), certs[0].get(), untrusted.get()) != 1) {
        return fail(XMPPTrustResultOtherError, "cannot evaluate");
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // Validity dates are checked against the platform clock, not the system time OpenSSL would
    // otherwise take.
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(platform::Clock::current()->secondsSince1970()));
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (looksLikeIP(peerName_)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, peerName_.c_str()) != 1) {
            return fail(XMPPTrustResultRecoverableTrustFailure, "bad peer address");
        }
    } else {
        // "*.example.org" can still match a host, but "w*.example.org" cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, peerName_.c_str(), peerName_.size()) != 1) {
            return fail(XMPPTrustResultRecoverableTrustFailure, "bad peer name");
        }
    }
    if (X509_verify_cert(ctx.get()) != 1) {
        int err = X509_STORE_CTX_get_error(ctx.get());
        return fail(XMPPTrustResultRecoverableTrustFailure, X509_verify_cert_error_string(err));
    }
    // Clears any text left from an earlier call, so an empty reason goes with success.
    if (reason) reason->clear();
    return XMPPTrustResultUnspecified;
}
