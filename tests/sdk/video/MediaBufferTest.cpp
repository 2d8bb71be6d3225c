#include <gtest/gtest.h>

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

}  // namespace
