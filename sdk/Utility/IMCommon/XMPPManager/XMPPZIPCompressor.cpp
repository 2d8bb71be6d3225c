/*
 * Negotiates zlib compression for an XMPP stream and then packs and unpacks its bytes. The caller
 * checks the features, sends the generated request and tests the answer for success or failure;
 * after that, data goes through zip and unzip. Both zlib streams carry their history from one call
 * to the next, so data must be passed in stream order. zip and unzip share one output buffer, so
 * they must not run at the same time.
 */
#include "Utility/IMCommon/XMPPManager/XMPPZIPCompressor.h"

#include <algorithm>

XMPPZIPCompressor::XMPPZIPCompressor() : output_(kOutputBufferSize, 0) {}

XMPPZIPCompressor::~XMPPZIPCompressor() { endCompression(); }

void XMPPZIPCompressor::prepareCompression() {
    // Initialising again would discard the history that the peer's matching stream still relies
    // on.
    if (prepared_) return;
    inflater_ = z_stream{};
    deflater_ = z_stream{};
    if (inflateInit(&inflater_) != Z_OK) return;
    if (deflateInit(&deflater_, 9) != Z_OK) {
        // prepared_ stays false here, so endCompression would skip the inflate state; it has to be
        // released now.
        inflateEnd(&inflater_);
        return;
    }
    prepared_ = true;
}

void XMPPZIPCompressor::endCompression() {
    // Lets the destructor run after an explicit endCompression without freeing the zlib states
    // twice.
    if (!prepared_) return;
    inflateEnd(&inflater_);
    deflateEnd(&deflater_);
    prepared_ = false;
}

XMPPElementPtr XMPPZIPCompressor::generateCompressionRequest() {
    auto request = XMPPElement::elementWithName("compress", kXMPPCompressProtocolNamespace);
    request->addChild(XMPPElement::elementWithNameStringValue("method", "zlib"));
    // A failed setup does not show in the request; zip and unzip try it again and return nullopt
    // if it still fails.
    prepareCompression();
    return request;
}

bool XMPPZIPCompressor::isSupportCompressionNode(const XMPPElement& element) const {
    return element.localName() == "compression" && element.xmlns() == kXMPPCompressFeatureNamespace;
}

bool XMPPZIPCompressor::isSupportCompression(const XMPPElement& features) const {
    auto compression = features.elementForName("compression", kXMPPCompressFeatureNamespace);
    if (!compression) return false;
    // The offer may list several methods; the name must be exactly "zlib", in lower case.
    for (const auto& method : compression->elementsForName("method"))
        if (method->stringValue() == "zlib") return true;
    return false;
}

bool XMPPZIPCompressor::isSetupCompressionFailureReasonNode(const XMPPElement& element) const {
    return element.localName() == "failure" && element.xmlns() == kXMPPCompressProtocolNamespace;
}

std::optional<std::string> XMPPZIPCompressor::setupCompressionFailureReason(const XMPPElement& element) const {
    if (!isSetupCompressionFailureReasonNode(element)) return std::nullopt;
    return element.name();
}

bool XMPPZIPCompressor::isSetupCompressionSuccessNode(const XMPPElement& element) const {
    return element.localName() == "compressed" && element.xmlns() == kXMPPCompressProtocolNamespace;
}

bool XMPPZIPCompressor::isSetupCompressionSuccess(const XMPPElement& element) const {
    return isSetupCompressionSuccessNode(element);
}

std::optional<platform::Data> XMPPZIPCompressor::zip(const platform::Data& data) {
    prepareCompression();
    if (!prepared_) return std::nullopt;
    platform::Data out;
    // zlib declares the input pointer non-const by default, but deflate does not write through it.
    deflater_.next_in = const_cast<Bytef*>(data.data());
    deflater_.avail_in = static_cast<uInt>(data.size());
    // Drain until deflate leaves output space unused, so nothing stays behind in zlib.
    do {
        deflater_.next_out = output_.data();
        deflater_.avail_out = static_cast<uInt>(output_.size());
        // The partial flush pushes out all pending output, so the peer can decode this data
        // without waiting for the next call, while the history is kept for better compression.
        int rc = deflate(&deflater_, Z_PARTIAL_FLUSH);
        // Z_BUF_ERROR means just that no progress was possible, for example when empty input
        // follows an earlier flush, so it is not treated as a failure.
        if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
        // Only the filled part of the buffer is taken: 250000 compressed bytes arrive as 102400,
        // 102400 and 45200.
        out.insert(out.end(), output_.data(), output_.data() + (output_.size() - deflater_.avail_out));
    } while (deflater_.avail_out == 0);
    return out;
}

std::optional<platform::Data> XMPPZIPCompressor::unzip(const platform::Data& data) {
    prepareCompression();
    if (!prepared_) return std::nullopt;
    platform::Data out;
    std::size_t offset = 0;
    do {
        const std::size_t step = std::min(kInflateStep, data.size() - offset);
        // For 600 bytes the steps are 256, 256 and 88, and the third is the last since 512 + 88
        // reaches the size. Empty input still makes one pass with a step of 0 and returns empty
        // data.
        const bool last = offset + step >= data.size();
        inflater_.next_in = const_cast<Bytef*>(data.data() + offset);
        inflater_.avail_in = static_cast<uInt>(step);
        // A step may produce more than the buffer holds: inflate again while it fills it.
        do {
            inflater_.next_out = output_.data();
            inflater_.avail_out = static_cast<uInt>(output_.size());
            int rc = inflate(&inflater_, last ? Z_SYNC_FLUSH : Z_NO_FLUSH);
            // Input may end in the middle of a block; inflate keeps the partial state for the next
            // call. Other codes, such as the one for corrupt data, discard what this call has
            // produced so far.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return std::nullopt;
            out.insert(out.end(), output_.data(), output_.data() + (output_.size() - inflater_.avail_out));
            if (rc == Z_BUF_ERROR && inflater_.avail_in == 0) break;
        } while (inflater_.avail_out == 0);
        offset += step;
    } while (offset < data.size());
    return out;
}
