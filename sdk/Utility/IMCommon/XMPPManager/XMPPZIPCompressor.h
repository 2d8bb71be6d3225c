#pragma once
// zlib compressor of one stream: one continuous deflate and one inflate stream for its life.
#include <zlib.h>

#include "Utility/IMCommon/XMPPManager/IXMPPCompressor.h"

class XMPPZIPCompressor : public IXMPPCompressor {
public:
    static constexpr std::size_t kOutputBufferSize = 102400;
    static constexpr std::size_t kInflateStep = 256;

    XMPPZIPCompressor();
    ~XMPPZIPCompressor() override;
    XMPPZIPCompressor(const XMPPZIPCompressor&) = delete;
    XMPPZIPCompressor& operator=(const XMPPZIPCompressor&) = delete;

    XMPPElementPtr generateCompressionRequest() override;
    bool isSupportCompressionNode(const XMPPElement& element) const override;
    bool isSupportCompression(const XMPPElement& features) const override;
    bool isSetupCompressionFailureReasonNode(const XMPPElement& element) const override;
    std::optional<std::string> setupCompressionFailureReason(const XMPPElement& element) const override;
    bool isSetupCompressionSuccessNode(const XMPPElement& element) const override;
    bool isSetupCompressionSuccess(const XMPPElement& element) const override;
    // Deflate with a partial flush.
    std::optional<platform::Data> zip(const platform::Data& data) override;
    // Inflate in 256-byte steps, the last with a sync flush; each step drains all its output.
    std::optional<platform::Data> unzip(const platform::Data& data) override;

    // Level 9 deflate and an inflate state; idempotent.
    void prepareCompression();
    void endCompression();

private:
    z_stream inflater_{};
    z_stream deflater_{};
    bool prepared_ = false;
    platform::Data output_;
};
