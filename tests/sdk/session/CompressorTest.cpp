/*
 * Runs text through one compressor's zip and another's unzip and expects the same bytes back, for
 * small, large and uneven block sizes. Sender and receiver are separate objects that work on one
 * running stream, so a receiver has to be given the sender's blocks in order. One test inflates
 * the same data with zlib directly as an independent reference, and another expects broken input
 * to give an empty result. The last test leaves the data path and checks how negotiation elements
 * are built and recognised.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "Utility/IMCommon/XMPPManager/XMPPZIPCompressor.h"

namespace {

platform::Data bytes(const std::string& s) { return platform::Data(s.begin(), s.end()); }
std::string text(const platform::Data& d) { return std::string(d.begin(), d.end()); }

// The id and the number in the body change with i, so the text is repetitive but not identical:
// stanzas(3) has the bodies "hello 0", "hello 7919" and "hello 15838".
std::string stanzas(int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "<message type=\"chat\" to=\"peer@h\" id=\"" + std::to_string(i) + "\"><body>hello " +
             std::to_string(i * 7919) + "</body></message>";
    return s;
}

TEST(SessionCompressor, BlocksRoundTripAsOneContinuousStream) {
    XMPPZIPCompressor client, server;
    client.generateCompressionRequest();
    // The blocks are not complete XML on their own, and one is a single space, so each has to come
    // through as plain bytes whatever its size.
    const std::string blocks[] = {"<stream:stream to='h'>", stanzas(3), " ", stanzas(40), "</stream:stream>"};
    for (const auto& block : blocks) {
        auto zipped = client.zip(bytes(block));
        ASSERT_TRUE(zipped);
        auto plain = server.unzip(*zipped);
        ASSERT_TRUE(plain);
        EXPECT_EQ(text(*plain), block);  // partial flush: each block readable on its own arrival
    }
    // This block only measures the ratio and is never given to server, so the pair is out of step
    // from here on.
    auto big = bytes(stanzas(400));
    auto zipped = client.zip(big);
    ASSERT_TRUE(zipped);
    EXPECT_LT(zipped->size(), big.size() / 4);
}

TEST(SessionCompressor, LargeBlockIsNotCut) {
    // A block that inflates to far more than the output buffer in one 256-byte step.
    const std::string plain(5 * XMPPZIPCompressor::kOutputBufferSize, 'a');
    XMPPZIPCompressor sender, receiver;
    auto zipped = sender.zip(bytes(plain));
    ASSERT_TRUE(zipped);
    auto out = receiver.unzip(*zipped);
    ASSERT_TRUE(out);
    // The size is compared first, so a cut shows up as a plain number before the long text
    // comparison.
    EXPECT_EQ(out->size(), plain.size());
    EXPECT_EQ(text(*out), plain);
}

TEST(SessionCompressor, StepwiseInflateMatchesOneCall) {
    // Compressed data of about 300 bytes is inflated in a 256-byte and a shorter step.
    std::string plain;
    // The fixed seed yields the same 400 letters on each run, and unsigned overflow wraps by
    // definition. Evenly spread letters carry about 4.7 bits each, so the text cannot shrink much
    // below 235 bytes.
    unsigned seed = 7;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245 + 12345;
        plain.push_back(static_cast<char>('a' + (seed >> 16) % 26));
    }
    XMPPZIPCompressor sender, receiver;
    auto zipped = sender.zip(bytes(plain));
    ASSERT_TRUE(zipped);
    // These two bounds guard the premise. At 256 bytes or fewer a single step would do, and at 512
    // the second step would not be a shorter one.
    ASSERT_GT(zipped->size(), XMPPZIPCompressor::kInflateStep);
    ASSERT_LT(zipped->size(), 2 * XMPPZIPCompressor::kInflateStep);

    // Zeroing the struct leaves the allocator pointers null, which makes zlib use its own, and
    // inflateInit reads them.
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    // Twice the plain size leaves room to spare, so a single inflate call can take all the input.
    platform::Data once(plain.size() * 2);
    z.next_in = zipped->data();
    z.avail_in = static_cast<uInt>(zipped->size());
    z.next_out = once.data();
    z.avail_out = static_cast<uInt>(once.size());
    // Z_OK and not Z_STREAM_END, because the sender flushes its block without ending the stream.
    ASSERT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK);
    // avail_out counts the unused bytes: of 800, 400 remain, which leaves the 400 that were
    // written.
    once.resize(once.size() - z.avail_out);
    inflateEnd(&z);

    auto stepwise = receiver.unzip(*zipped);
    ASSERT_TRUE(stepwise);
    EXPECT_EQ(*stepwise, once);
    EXPECT_EQ(text(*stepwise), plain);
}

TEST(SessionCompressor, CorruptInputIsAnError) {
    XMPPZIPCompressor receiver;
    // A zlib header read as a big-endian number must divide by 31. "th" gives 29800, remainder 9,
    // so this text already fails at its first two bytes.
    EXPECT_FALSE(receiver.unzip(bytes("this is not a zlib stream at all")).has_value());
}

TEST(SessionCompressor, NegotiationElements) {
    XMPPZIPCompressor c;
    EXPECT_EQ(c.generateCompressionRequest()->compactXMLString(),
              R"(<compress xmlns="http://jabber.org/protocol/compress"><method>zlib</method></compress>)");
    // The flags are the expected answers of the matching predicates. Support needs the zlib method
    // inside a features element, so a bare compression element is a node but not support.
    // Namespaces count too: compressed under the features namespace is no success.
    struct Case {
        const char* xml;
        bool node, supported, failure, success;
    } cases[] = {
        {R"(<stream:features xmlns:stream="http://etherx.jabber.org/streams"><compression xmlns="http://jabber.org/features/compress"><method>zlib</method></compression></stream:features>)",
         false, true, false, false},
        {R"(<stream:features xmlns:stream="http://etherx.jabber.org/streams"><compression xmlns="http://jabber.org/features/compress"><method>lzw</method></compression></stream:features>)",
         false, false, false, false},
        {R"(<compression xmlns="http://jabber.org/features/compress"><method>zlib</method></compression>)", true, false, false, false},
        {R"(<compression xmlns="other"/>)", false, false, false, false},
        {R"(<compressed xmlns="http://jabber.org/protocol/compress"/>)", false, false, false, true},
        {R"(<compressed xmlns="http://jabber.org/features/compress"/>)", false, false, false, false},
        {R"(<failure xmlns="http://jabber.org/protocol/compress"><setup-failed/></failure>)", false, false, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.xml);
        auto e = XMPPElement::elementWithXMLString(k.xml);
        ASSERT_TRUE(e);
        EXPECT_EQ(c.isSupportCompressionNode(*e), k.node);
        EXPECT_EQ(c.isSupportCompression(*e), k.supported);
        EXPECT_EQ(c.isSetupCompressionFailureReasonNode(*e), k.failure);
        // A reason is present exactly when the element is a failure, so both checks share one
        // column.
        EXPECT_EQ(c.setupCompressionFailureReason(*e).has_value(), k.failure);
        EXPECT_EQ(c.isSetupCompressionSuccessNode(*e), k.success);
        EXPECT_EQ(c.isSetupCompressionSuccess(*e), k.success);
    }
}

}  // namespace
