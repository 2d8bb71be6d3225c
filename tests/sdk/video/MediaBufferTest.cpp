#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "voice/videocodec/MediaBuffer.h"

namespace {

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

TEST(MediaBuffer, PopsInOrderAndReturnsBuffersToThePool) {
    video::MediaBuffer b(3, 2, 16, 8);
    const auto a = bytes(5, 1), k = bytes(16, 2), big = bytes(17, 3);
    EXPECT_EQ(b.PushVideo(a.data(), 5, 7, false), 1);
    EXPECT_EQ(b.Push(k.data(), 16, 8, 2), 1);
    EXPECT_EQ(b.PushVideo(big.data(), 17, 9, true), 0);  // larger than the packet size
    EXPECT_EQ(b.Push(a.data(), 5, 1, 0), 1);             // audio
    EXPECT_EQ(b.PushAudio(a.data(), 9, 1), 0);           // larger than the audio size
    const auto* p = b.PopVideo();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->length, 5u);
    EXPECT_EQ(p->timestamp, 7u);
    EXPECT_EQ(p->kind, video::kVideoPacket);
    EXPECT_EQ(p->data[4], 1);
    p = b.PopVideo();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, video::kVideoKeyPacket);
    EXPECT_EQ(p->length, 16u);
    EXPECT_EQ(b.PopVideo(), nullptr);
    ASSERT_NE(b.PopAudio(), nullptr);
    EXPECT_EQ(b.PopAudio(), nullptr);
    EXPECT_EQ(b.videoPoolSize(), 4u);  // three and the spare
}

// After a refusal only a key frame enters a non-empty queue; an emptied queue takes anything.
TEST(MediaBuffer, AfterAnOverflowOnlyAKeyFrameEntersANonEmptyQueue) {
    video::MediaBuffer b(2, 0, 8, 0);
    const auto d = bytes(4, 9);
    EXPECT_EQ(b.PushVideo(d.data(), 4, 0, true), 1);
    EXPECT_EQ(b.PushVideo(d.data(), 4, 0, false), 1);
    EXPECT_EQ(b.PushVideo(d.data(), 4, 0, false), 1);  // the spare's buffer
    EXPECT_EQ(b.PushVideo(d.data(), 4, 0, false), 0);  // pool empty
    ASSERT_NE(b.PopVideo(), nullptr);
    EXPECT_EQ(b.PushVideo(d.data(), 4, 0, false), 0);  // a unit was lost since the newest queued
    EXPECT_EQ(b.PushVideo(d.data(), 4, 0, true), 1);
    EXPECT_EQ(b.PushVideo(d.data(), 4, 0, false), 0);  // pool empty again
    b.Reset();
    EXPECT_EQ(b.videoQueued(), 0u);
    EXPECT_EQ(b.PushVideo(d.data(), 4, 0, false), 1);
    EXPECT_EQ(b.PushVideo(d.data(), 4, 0, false), 1);
}

TEST(MediaBuffer, YuvPacketsKeepTheirSize) {
    video::YUVMediaBuffer b(2, 0, 24, 0);
    const auto d = bytes(24, 5);
    EXPECT_EQ(b.PushVideo(d.data(), 24, 3, true, 4, 4), 1);
    const auto* p = b.PopVideo();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 4);
    EXPECT_EQ(p->height, 4);
    EXPECT_EQ(p->number, 1u);
}

// Every packet of both kinds, the spares included, has a slot of its own of the full packet
// size: filled whole with a byte of its own, each comes back unchanged, for small slots and for
// picture-sized ones (laid out for huge pages), also in the mapping a destroyed buffer left (the
// repeated sizes). A popped packet stays as it was while the other kind is pushed and popped.
TEST(MediaBuffer, EverySlotIsWholeAndApart) {
    struct Case {
        std::uint32_t videoCount, audioCount, videoSize, audioSize;
    };
    for (const Case c : {Case{3, 2, 16, 8}, Case{4, 3, 1000, 7}, Case{5, 1, 480 * 640 * 3 / 2, 1500},
                         Case{2, 0, 1920 * 1920 * 3 / 2, 0}, Case{5, 1, 480 * 640 * 3 / 2, 1500},
                         Case{6, 0, 352 * 288 * 3 / 2 * 2, 0}, Case{2, 0, 1920 * 1920 * 3 / 2, 0}}) {
        SCOPED_TRACE(c.videoSize);
        video::MediaBuffer b(c.videoCount, c.audioCount, c.videoSize, c.audioSize);
        std::uint8_t next = 1;
        std::vector<std::uint8_t> videoBytes, audioBytes;
        for (std::uint32_t i = 0; i < c.videoCount + 1; ++i, ++next) {
            const auto d = bytes(c.videoSize, next);
            ASSERT_EQ(b.PushVideo(d.data(), c.videoSize, i, i == 0), 1);
            videoBytes.push_back(next);
        }
        for (std::uint32_t i = 0; i < c.audioCount; ++i, ++next) {
            const auto d = bytes(c.audioSize, next);
            ASSERT_EQ(b.PushAudio(d.data(), c.audioSize, i), 1);
            audioBytes.push_back(next);
        }
        auto whole = [](const video::MediaPacket* p, std::uint32_t size, std::uint8_t v) {
            return p && p->length == size && p->data.size() >= size &&
                   std::all_of(p->data.begin(), p->data.begin() + size, [v](std::uint8_t x) { return x == v; });
        };
        for (std::uint32_t i = 0; i < c.videoCount + 1; ++i) {
            const auto* v = b.PopVideo();
            ASSERT_TRUE(whole(v, c.videoSize, videoBytes[i])) << "video " << i;
            if (i < c.audioCount) {
                EXPECT_TRUE(whole(b.PopAudio(), c.audioSize, audioBytes[i])) << "audio " << i;
                const auto d = bytes(c.audioSize, 0xEE);
                EXPECT_EQ(b.PushAudio(d.data(), c.audioSize, 0), 1);
            }
            EXPECT_TRUE(whole(v, c.videoSize, videoBytes[i])) << "video " << i << " after audio";
            // Its slot went back to the pool refilled: the spare kept what was popped.
            const auto d = bytes(c.videoSize, 0xFF);
            EXPECT_EQ(b.PushVideo(d.data(), c.videoSize, 0, true), 1);
            EXPECT_TRUE(whole(v, c.videoSize, videoBytes[i])) << "video " << i << " after a push";
        }
    }
}

}  // namespace
