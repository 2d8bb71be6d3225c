#include "xmpp/XMPPTrust.h"

#include <memory>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/Clock.h"

namespace {
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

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
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (x == nullptr) return fail(XMPPTrustResultOtherError, "unreadable certificate");
        certs.emplace_back(x);
    }
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_free(s); });
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        &X509_STORE_CTX_free);
    if (!store || !untrusted || !ctx) return fail(XMPPTrustResultOtherError, "out of memory");
    int loaded = caFile_.empty() ? X509_STORE_set_default_paths(store.get())
                                 : X509_STORE_load_file(store.get(), caFile_.c_str());
    if (loaded != 1) return fail(XMPPTrustResultOtherError, "cannot load trusted certificates");
    for (std::size_t i = 1; i < certs.size(); ++i) sk_X509_push(untrusted.get(), certs[i].get());
    if (X509_STORE_CTX_init(ctx.get(), store.get(), certs[0].get(), untrusted.get()) != 1) {
        return fail(XMPPTrustResultOtherError, "cannot evaluate");
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(platform::Clock::current()->secondsSince1970()));
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (looksLikeIP(peerName_)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, peerName_.c_str()) != 1) {
            return fail(XMPPTrustResultRecoverableTrustFailure, "bad peer address");
        }
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, peerName_.c_str(), peerName_.size()) != 1) {
            return fail(XMPPTrustResultRecoverableTrustFailure, "bad peer name");
        }
    }
    if (X509_verify_cert(ctx.get()) != 1) {
        int err = X509_STORE_CTX_get_error(ctx.get());
        return fail(XMPPTrustResultRecoverableTrustFailure, X509_verify_cert_error_string(err));
    }
    if (reason) reason->clear();
    return XMPPTrustResultUnspecified;
}
