/*
 * Negotiates compression in two steps that share state under a mutex: requestForFeatures makes and
 * stores a fresh compressor, and handleResponse wraps that same compressor in a byte filter once
 * the answer accepts it. The filter then carries the connection's bytes and holds its first error
 * for the stream to read through failure().
 */
#include "Utility/IMCommon/XMPPManager/XMPPCompressionNegotiator.h"

#include "Utility/IMCommon/XMPPManager/XMPPZIPCompressor.h"

namespace {

// Zips every write and unzips every read through one compressor. The first zlib error is
// kept: the stream closes with it rather than sending or parsing a damaged block.
class XMPPCompressionFilter : public XMPPStreamByteFilter {
public:
    explicit XMPPCompressionFilter(std::shared_ptr<IXMPPCompressor> compressor)
        : compressor_(std::move(compressor)) {}

    platform::Data outgoing(const platform::Data& data) override {
        // A zlib stream builds on the bytes before it, so after one error in either direction
        // nothing more is passed on. The empty result is told apart from a block with no output by
        // failure().
        if (failure_) return {};
        if (auto zipped = compressor_->zip(data)) return std::move(*zipped);
        failure_ = XMPPError::errorWithDomain(XMPPCompressionErrorDomain, XMPPCompressionDeflateFailed,
                                              "Stream compression failed (deflate)");
        return {};
    }

    platform::Data incoming(const platform::Data& data) override {
        if (failure_) return {};
        if (auto unzipped = compressor_->unzip(data)) return std::move(*unzipped);
        failure_ = XMPPError::errorWithDomain(XMPPCompressionErrorDomain, XMPPCompressionInflateFailed,
                                              "Stream compression failed (inflate)");
        return {};
    }

    XMPPErrorPtr failure() const override { return failure_; }

private:
    std::shared_ptr<IXMPPCompressor> compressor_;
    XMPPErrorPtr failure_;
};

}  // namespace

XMPPElementPtr XMPPCompressionNegotiator::requestForFeatures(XMPPStream& /*stream*/,
                                                             const XMPPElementPtr& features) {
    // Any "compression" offer is taken; the offered methods are not inspected.
    if (!features || !features->elementForName("compression", kXMPPCompressFeatureNamespace)) return nullptr;
    // Each offer gets a new compressor, because zlib state left from an earlier connection would
    // not match the peer's.
    auto compressor = std::make_shared<XMPPZIPCompressor>();
    auto request = compressor->generateCompressionRequest();
    platform::MutexLock lock(mutex_);
    compressor_ = std::move(compressor);
    // Forgets the earlier filter, so compressionMethod() reads 0 until this request is accepted.
    filter_.reset();
    return request;
}

std::shared_ptr<XMPPStreamByteFilter> XMPPCompressionNegotiator::handleResponse(XMPPStream& /*stream*/,
                                                                                const XMPPElementPtr& response) {
    std::shared_ptr<IXMPPCompressor> compressor;
    {
        platform::MutexLock lock(mutex_);
        filter_.reset();
        // Copied out so that the answer is examined without holding the lock; the copy also keeps
        // the compressor alive if a new offer replaces it.
        compressor = compressor_;
    }
    // Also reached when no offer was ever taken: compressor is then null and the result is no
    // filter.
    if (!compressor || !response || !compressor->isSetupCompressionSuccess(*response)) return nullptr;
    auto filter = std::make_shared<XMPPCompressionFilter>(compressor);
    platform::MutexLock lock(mutex_);
    // Only a weak reference is stored; the returned pointer is what keeps the filter alive.
    filter_ = filter;
    return filter;
}

std::int32_t XMPPCompressionNegotiator::compressionMethod() const {
    platform::MutexLock lock(mutex_);
    return filter_.expired() ? 0 : 1;
}

std::shared_ptr<IXMPPCompressor> XMPPCompressionNegotiator::xmppCompressor() const {
    platform::MutexLock lock(mutex_);
    // Still set after a refused request, so a non-null result does not mean compression is active;
    // compressionMethod() tells that.
    return compressor_;
}
