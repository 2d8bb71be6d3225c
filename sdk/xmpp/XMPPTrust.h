#pragma once
// The server's certificate chain as the TLS handshake gave it, with the name it must be valid
// for. `evaluate` is the default trust evaluation: the chain must lead to a certificate of the
// trusted CA file (the system's CAs when none is set), be valid at the clock's time, and
// name the peer (DNS name or IP address).
#include <string>
#include <vector>

#include "platform/Value.h"

enum XMPPTrustResult : int {
    XMPPTrustResultInvalid = 0,
    XMPPTrustResultProceed = 1,
    XMPPTrustResultDeny = 3,
    XMPPTrustResultUnspecified = 4,  // trusted by the trust store
    XMPPTrustResultRecoverableTrustFailure = 5,
    XMPPTrustResultFatalTrustFailure = 6,
    XMPPTrustResultOtherError = 7,
};

class XMPPTrust {
public:
    XMPPTrust(std::vector<platform::Data> certificateChain, std::string peerName, std::string caFile);

    // DER certificates, the server's own first.
    const std::vector<platform::Data>& certificateChain() const { return chain_; }
    const std::string& peerName() const { return peerName_; }
    const std::string& caFile() const { return caFile_; }

    // Unspecified when trusted; RecoverableTrustFailure when the chain, dates or name do not
    // check out; OtherError when there is nothing to evaluate. `reason` gets the failure text.
    XMPPTrustResult evaluate(std::string* reason = nullptr) const;

private:
    std::vector<platform::Data> chain_;
    std::string peerName_;
    std::string caFile_;
};
