// The call audio stand-in on the manual clock: what the playout callback gives is streamed to
// a file beside the sink while the call runs and lands on the sink at stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/CallAudioDevice.h"
#include "platform/media/WaveFile.h"

namespace fs = std::filesystem;

namespace {

class CallAudioDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kq-audio-device-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        platform::CallAudioDevice::setSink("");
        fs::remove_all(dir_);
    }
    // The files beside the sink that the device writes into while it runs.
    std::uintmax_t partBytes() const {
        std::uintmax_t bytes = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().find(".part-") != std::string::npos) bytes += e.file_size();
        return bytes;
    }
    fs::path dir_;
};

// Frame n of the speaker carries n in every sample.
platform::CallAudioDevice::Playout numbered(std::int16_t& n) {
    return [&n](std::int16_t* frame) {
        ++n;
        std::fill(frame, frame + platform::CallAudioDevice::kFrameSamples, n);
    };
}

TEST_F(CallAudioDeviceTest, PlayedFramesStreamToTheSinkWhileTheCallRuns) {
    platform::ScopedManualClock clock;
    const auto sink = (dir_ / "heard.wav").string();
    platform::CallAudioDevice::setSink(sink);
    std::int16_t played = 0;
    platform::CallAudioDevice device(nullptr, numbered(played));
    ASSERT_TRUE(device.start());
    // 300 frames (3 s, 96 000 bytes): far more than any write buffer holds.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] {
            clock->advance(platform::seconds(0.01));
            return device.framesDone() >= 300;
        },
        platform::seconds(30)));
    EXPECT_FALSE(fs::exists(sink));
    EXPECT_GT(partBytes(), 44u + 2 * 160 * 200);
    ASSERT_TRUE(device.stop());
    EXPECT_EQ(partBytes(), 0u);
    auto heard = platform::WaveFile::read(sink);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->sampleRate, 16000);
    EXPECT_EQ(heard->channels, 1);
    ASSERT_EQ(heard->samples.size(), device.framesDone() * 160);
    for (std::size_t f = 0; f < device.framesDone(); ++f)
        ASSERT_EQ(heard->samples[f * 160 + 159], static_cast<std::int16_t>(f + 1)) << "frame " << f;
}

TEST_F(CallAudioDeviceTest, WithoutASinkOrWithOneThatCannotBeMadeNothingIsLeft) {
    const struct {
        const char* what;
        std::string sink;
        bool stopped;
    } cases[] = {
        {"no sink", "", true},
        {"a folder that does not exist", (dir_ / "none" / "heard.wav").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ScopedManualClock clock;
        platform::CallAudioDevice::setSink(c.sink);
        std::int16_t played = 0;
        platform::CallAudioDevice device(nullptr, numbered(played));
        ASSERT_TRUE(device.start());
        ASSERT_TRUE(platform::RunLoop::main().runUntil(
            [&] {
                clock->advance(platform::seconds(0.01));
                return device.framesDone() >= 20;
            },
            platform::seconds(30)));
        EXPECT_EQ(device.stop(), c.stopped);
        EXPECT_TRUE(fs::is_empty(dir_));
    }
}

}  // namespace
