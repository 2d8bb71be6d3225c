// The call recorder on its own and through the audio engine client's record entries: the file
// names, voice-only movies read back by ffprobe and ffmpeg, two recordings in one second, and
// the failures that must leave nothing open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "support/MovieProbe.h"
#include "support/TempHome.h"
#include "support/ToneAudio.h"
#include "voice/voe/CallRecorder.h"
#include "voice/voe/VoeClient.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::int16_t> tone(double hz, int count) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) s[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * hz * i / 16000));
    return s;
}

// Hands samples over in the decoder's 60 ms blocks.
template <class Feed>
void feedBlocks(const std::vector<std::int16_t>& s, Feed feed) {
    for (std::size_t at = 0; at < s.size(); at += 960)
        feed(s.data() + at, static_cast<int>(std::min<std::size_t>(960, s.size() - at)));
}

std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The movie holds one MP3 stream, 16 kHz mono, that carries `hz` far above other tones.
void expectVoiceOnlyMovie(const std::string& path, double hz, double seconds) {
    auto movie = kqtest::probeMovie(path);
    ASSERT_TRUE(movie) << path;
    EXPECT_NE(movie->format.find("mov"), std::string::npos) << movie->format;
    ASSERT_EQ(movie->streams.size(), 1u);
    EXPECT_EQ(movie->streams[0].codec, "mp3");
    EXPECT_EQ(movie->streams[0].sampleRate, 16000);
    EXPECT_EQ(movie->streams[0].channels, 1);
    const auto samples = kqtest::decodeMovieAudio(path);
    EXPECT_GE(samples.size(), static_cast<std::size_t>(seconds * 16000 * 0.95));
    EXPECT_LE(samples.size(), static_cast<std::size_t>(seconds * 16000 + 3 * 576 + 1152));
    const double other = hz == 1000 ? 2500 : 1000;
    EXPECT_GT(kqtest::powerAt(samples, hz), 1e5);
    EXPECT_GT(kqtest::powerAt(samples, hz) / std::max(kqtest::powerAt(samples, other), 1.0), 100);
}

class CallRecorderTest : public kqtest::TempHomeTest {
protected:
    void SetUp() override {
        dir_ = homePath() + "/rec";
        fs::create_directories(dir_);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().extension() == ".mov") out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string dir_;
};

TEST(CallRecorderNames, LocalTimeNamesTheFileInsideTheDirectoryAndLongNamesAreRefused) {
    std::tm t{};
    t.tm_year = 2016 - 1900;
    t.tm_mon = 6;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 9;
    // The longest directory whose name fits the 256-byte buffer with its terminator.
    const std::string fits = "/" + std::string(255 - 1 - 24, 'd');
    struct Case {
        std::string directory, name;
    } cases[] = {
        {"/tmp/rec/", "/tmp/rec/2016-07-05-14.03.09.mov"},
        {"/tmp/rec", "/tmp/rec/2016-07-05-14.03.09.mov"},
        {fits, fits + "/2016-07-05-14.03.09.mov"},
        {fits + "d", ""},
        {std::string(4000, 'x'), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(voe::recordingFileName(c.directory.c_str(), t), c.name) << c.directory;
    EXPECT_EQ(voe::recordingFileName(nullptr, t), "");
}

// A voice-only recording writes its header at the first samples; whole 576-sample frames are
// encoded and the 575 left over are not; the file is 16 kHz mono MP3 carrying the tone.
TEST_F(CallRecorderTest, VoiceOnlyRecordingIsMp3OfTheReceivedSamples) {
    // No time passes while the samples go in: a slow machine's feeding adds no silence.
    platform::ScopedManualClock clock;
    voe::CallRecorder recorder;
    const auto now = localTime(2016, 7, 5, 14, 3, 9);
    ASSERT_EQ(recorder.open((dir_ + "/").c_str(), now), 0);
    EXPECT_EQ(recorder.fileName(), dir_ + "/2016-07-05-14.03.09.mov");
    struct stat st {};
    ASSERT_EQ(::stat(recorder.fileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto samples = tone(1000, 55 * 576 + 575);
    feedBlocks(samples, [&](const std::int16_t* s, int n) { recorder.audioIn(s, n); });
    const auto path = recorder.close();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir_ + "/2016-07-05-14.03.09.mov");
    EXPECT_EQ(recorder.audioFramesEncoded(), 55);
    EXPECT_EQ(recorder.audioSamplesIn(), 55 * 576 + 575);
    expectVoiceOnlyMovie(*path, 1000, 55 * 576 / 16000.0);
}

// More than the ring holds at once: the oldest samples give way and reading resumes at a
// whole frame, never past what was written.
TEST_F(CallRecorderTest, AnOverfullRingKeepsTheNewestSamples) {
    voe::CallRecorder recorder;
    ASSERT_EQ(recorder.open(dir_.c_str(), localTime(2020, 1, 2, 3, 4, 5)), 0);
    const auto first = tone(2500, 16000);
    recorder.audioIn(first.data(), 1);  // the header: the audio thread may start encoding
    const auto big = tone(1000, voe::CallRecorder::kRingSamples + 4000);
    recorder.audioIn(big.data(), static_cast<int>(big.size()));
    const auto path = recorder.close();
    ASSERT_TRUE(path);
    EXPECT_LE(recorder.audioFramesEncoded(), voe::CallRecorder::kRingSamples / 576 + 1);
    EXPECT_GE(recorder.audioFramesEncoded(), voe::CallRecorder::kRingSamples / 576 - 2);
    expectVoiceOnlyMovie(*path, 1000, recorder.audioFramesEncoded() * 576 / 16000.0);
}

// Two recordings in the same second: the second gets a name of its own and the first file is
// left exactly as it was.
TEST_F(CallRecorderTest, ASecondRecordingInTheSameSecondNeverTouchesTheFirst) {
    const auto now = localTime(2016, 7, 5, 14, 3, 9);
    const auto a = tone(1000, 16000), b = tone(2500, 16000);
    voe::CallRecorder first;
    ASSERT_EQ(first.open(dir_.c_str(), now), 0);
    feedBlocks(a, [&](const std::int16_t* s, int n) { first.audioIn(s, n); });
    const auto firstPath = first.close();
    ASSERT_TRUE(firstPath);
    const auto firstSize = fs::file_size(*firstPath);
    const auto firstBytes = kqtest::readText(*firstPath);

    voe::CallRecorder second, third;
    ASSERT_EQ(second.open(dir_.c_str(), now), 0);
    ASSERT_EQ(third.open(dir_.c_str(), now), 0);
    EXPECT_EQ(second.fileName(), dir_ + "/2016-07-05-14.03.09-2.mov");
    EXPECT_EQ(third.fileName(), dir_ + "/2016-07-05-14.03.09-3.mov");
    feedBlocks(b, [&](const std::int16_t* s, int n) { second.audioIn(s, n); });
    const auto secondPath = second.close();
    ASSERT_TRUE(secondPath);
    EXPECT_FALSE(third.close());  // nothing recorded: no file left
    EXPECT_EQ(files(), (std::vector<std::string>{"2016-07-05-14.03.09-2.mov", "2016-07-05-14.03.09.mov"}));
    EXPECT_EQ(fs::file_size(*firstPath), firstSize);
    EXPECT_EQ(kqtest::readText(*firstPath), firstBytes);
    expectVoiceOnlyMovie(*firstPath, 1000, 16000 / 576 * 576 / 16000.0);
    expectVoiceOnlyMovie(*secondPath, 2500, 16000 / 576 * 576 / 16000.0);
}

// Opens that cannot make a file fail with -1 and leave nothing behind; a recorder that never
// opened closes to no name.
TEST_F(CallRecorderTest, OpensThatCannotMakeTheFileFailAndLeaveNothing) {
    const std::string plainFile = dir_ + "/plain";
    { std::ofstream(plainFile) << "x"; }
    const std::string cases[] = {"", dir_ + "/missing", plainFile, "/" + std::string(300, 'd')};
    for (const auto& d : cases) {
        voe::CallRecorder recorder;
        EXPECT_EQ(recorder.open(d.c_str(), std::time(nullptr)), -1) << d;
        const auto s = tone(1000, 960);
        recorder.audioIn(s.data(), 960);
        EXPECT_FALSE(recorder.close()) << d;
    }
    voe::CallRecorder none;
    EXPECT_EQ(none.open(nullptr, std::time(nullptr)), -1);
    EXPECT_TRUE(files().empty());
}

// Timed audio on a manual clock: 60 ms blocks arriving 30 ms after they end, a burst of tone
// every tenth. Lost blocks, a 2 s pause of the sender (its timestamps running on) and a jump of
// its timestamps (a restart) all keep every burst at its time from the start of the recording;
// the pause is silence and the track runs to the close.
TEST_F(CallRecorderTest, TimedAudioKeepsItsPlaceThroughLossPausesAndTimestampJumps) {
    platform::ScopedManualClock clock;
    voe::CallRecorder recorder;
    ASSERT_EQ(recorder.open(dir_.c_str(), localTime(2021, 3, 4, 5, 6, 7)), 0);
    const auto burst = tone(1000, 960);
    const std::vector<std::int16_t> quiet(960, 0);
    const std::set<int> lost = {7, 13, 40, 71};
    std::vector<double> sent;  // where each burst belongs, in seconds of the recording
    int at = 0;                // milliseconds since the open
    for (int i = 0; i < 100; ++i) {
        if (i >= 30 && i < 63) continue;  // the pause
        const int arrival = 60 * i + 90;
        clock->advance(std::chrono::milliseconds(arrival - at));
        at = arrival;
        if (lost.count(i)) continue;
        const std::uint32_t timestamp = (i < 63 ? 1000u : 4000000000u) + 960u * static_cast<std::uint32_t>(i);
        const bool loud = i % 10 == 0;
        if (loud) sent.push_back((60 * i + 30) / 1000.0);
        recorder.audioIn(timestamp, (loud ? burst : quiet).data(), 960);
    }
    clock->advance(std::chrono::milliseconds(500));
    const double length = (at + 500) / 1000.0;
    const auto path = recorder.close();
    ASSERT_TRUE(path);
    const auto samples = kqtest::decodeMovieAudio(*path);
    EXPECT_NEAR(samples.size() / 16000.0, length, 0.1);
    std::vector<double> heard;
    double loudAt = -1;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        if (std::abs(samples[k]) < 3000) continue;
        const double t = k / 16000.0;
        if (loudAt < 0 || t - loudAt > 0.3) heard.push_back(t);
        loudAt = t;
    }
    ASSERT_EQ(heard.size(), sent.size());
    for (std::size_t k = 0; k < sent.size(); ++k) EXPECT_NEAR(heard[k], sent[k], 0.02) << k;
}

// The record entries: one recording at a time (a second start is refused and the first goes
// on), stop returns the path once, a failed start leaves the state clear, and the decoder's hook
// is what feeds the recording.
TEST_F(CallRecorderTest, RecordEntriesRunOneRecordingAtATime) {
    EXPECT_EQ(VoeClient_StartRecord(nullptr), -1);
    EXPECT_EQ(VoeClient_StartRecord(""), -1);
    EXPECT_FALSE(VoeClient_StopRecord());
    EXPECT_EQ(VoeClient_StartRecord((dir_ + "/missing").c_str()), -1);
    EXPECT_FALSE(voe::recording());
    const auto s = tone(1000, 960);
    voe::opus_decode_to_recorder(s.data(), 960);  // no recording: nothing happens

    ASSERT_EQ(VoeClient_StartRecord(dir_.c_str()), 0);
    EXPECT_TRUE(voe::recording());
    EXPECT_EQ(VoeClient_StartRecord(dir_.c_str()), -1);
    EXPECT_TRUE(voe::recording());
    const auto samples = tone(1000, 32000);
    feedBlocks(samples, [](const std::int16_t* p, int n) { voe::opus_decode_to_recorder(p, n); });
    EXPECT_EQ(voe::recordedSamples(), 32000);
    const auto path = VoeClient_StopRecord();
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).parent_path(), fs::path(dir_));
    EXPECT_FALSE(voe::recording());
    EXPECT_FALSE(VoeClient_StopRecord());
    expectVoiceOnlyMovie(*path, 1000, 32000 / 576 * 576 / 16000.0);

    // A recording that received nothing leaves no file and no name.
    ASSERT_EQ(VoeClient_StartRecord(dir_.c_str()), 0);
    EXPECT_FALSE(VoeClient_StopRecord());
    EXPECT_EQ(files().size(), 1u);
}

}  // namespace
