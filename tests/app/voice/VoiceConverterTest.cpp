// WAV to AMR-NB and back on spoken speech, checked by size, by the header bytes, and against
// ffmpeg's independent AMR-NB decoder in both directions; the readers' treatment of odd files.
#include <gtest/gtest.h>

#include <filesystem>

#include "VoiceFixtures.h"
#include "chatkit/device/AmrFileCodec.h"
#include "chatkit/device/KQVoiceConverter.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using namespace voicetest;

// Tests work at two levels. wavFileToAmrFile and amrFileToWavFile return the number of frames
// converted, with 0 for a refusal, while KQVoiceConverter turns that into 0 for success and 1 for
// failure. The two meanings of 0 are opposite, so take care when moving a check from one to the
// other.
class VoiceConverter : public kqtest::TempHomeTest {
protected:
    std::string at(const std::string& name) const { return homePath() + "/" + name; }

    // An AMR file of the given frames (each a header byte and its payload), after the magic.
    void writeAmr(const std::string& path, const std::vector<std::vector<unsigned char>>& frames) {
        std::vector<unsigned char> b(kAmrMagic, kAmrMagic + kAmrMagicLength);
        for (const auto& f : frames) b.insert(b.end(), f.begin(), f.end());
        writeBytes(path, b);
    }
    // A frame of the given type whose payload bytes never equal `avoid`.
    static std::vector<unsigned char> frame(int type, unsigned char fill, unsigned char avoid = 0x3c) {
        std::vector<unsigned char> f{static_cast<unsigned char>(type << 3 | 4)};
        for (int i = 0; i < amrPayloadLength(type); ++i) {
            // The fill steps by 7 and wraps at 256, giving varied but repeatable bytes.
            auto v = static_cast<unsigned char>(fill + 7 * i);
            f.push_back(v == avoid ? static_cast<unsigned char>(v + 1) : v);
        }
        return f;
    }
};

TEST_F(VoiceConverter, OneSecondOfSpeechIsFiftyFramesOfModeMR122) {
    makeSpeech(at("speech.wav"), 1.0, homePath());
    ASSERT_EQ(readWavSamples(at("speech.wav")).size(), 8000u);
    ASSERT_EQ(KQVoiceConverter::wavToAmr(at("speech.wav"), at("speech.amr")), 0);
    const auto amr = readBytes(at("speech.amr"));
    // 8000 samples at 160 a frame are 50 frames, each a header byte and 31 bytes of payload, after
    // the 6-byte magic: 1606 bytes.
    ASSERT_EQ(amr.size(), 6u + 50 * 32);
    EXPECT_EQ(std::string(amr.begin(), amr.begin() + 6), "#!AMR\n");
    // Bits 3 to 6 of a header byte hold the mode, and 7 is MR122, at 12.2 kbit/s the highest of
    // AMR-NB.
    for (std::size_t f = 0; f < 50; ++f) EXPECT_EQ((amr[6 + 32 * f] >> 3) & 15, 7) << "frame " << f;
    EXPECT_EQ(KQVoiceConverter::isAMRFile(at("speech.amr")), 1);
    EXPECT_EQ(KQVoiceConverter::isAMRFile(at("speech.wav")), 0);

    // 100 samples more are a short last frame, dropped.
    auto samples = readWavSamples(at("speech.wav"));
    samples.resize(8100, 1000);
    writeWav(at("longer.wav"), samples);
    ASSERT_EQ(KQVoiceConverter::wavToAmr(at("longer.wav"), at("longer.amr")), 0);
    // Byte for byte the same file: the 100 extra samples are neither padded to a frame nor allowed
    // to change the frames before them.
    EXPECT_EQ(readBytes(at("longer.amr")), amr);
}

TEST_F(VoiceConverter, FfmpegDecodesOurAmrToTheSpeechThatWentIn) {
    makeSpeech(at("speech.wav"), 3.0, homePath());
    const auto input = readWavSamples(at("speech.wav"));
    ASSERT_EQ(KQVoiceConverter::wavToAmr(at("speech.wav"), at("speech.amr")), 0);

    const auto theirs = ffmpegDecode(at("speech.amr"), homePath());
    // 3.0 s are 150 frames. An exact count from another decoder shows that it found each frame
    // where the format puts it.
    EXPECT_EQ(theirs.size(), 150u * 160);
    EXPECT_GT(similarity(input, theirs), 0.8);

    // Our own decoder gives the same speech back.
    ASSERT_EQ(KQVoiceConverter::amrToWav(at("speech.amr"), at("back.wav")), 0);
    const auto ours = readWavSamples(at("back.wav"));
    EXPECT_EQ(ours.size(), 150u * 160);
    EXPECT_GT(similarity(input, ours), 0.8);
    // A stricter limit than against the input, because both decoders read the same frames and the
    // loss from encoding is common to both.
    EXPECT_GT(similarity(theirs, ours, 20), 0.95);
}

TEST_F(VoiceConverter, OurDecoderReadsAmrFilesFfmpegWrote) {
    makeSpeech(at("speech.wav"), 2.0, homePath());
    const auto input = readWavSamples(at("speech.wav"));
    // Debian's ffmpeg has no AMR-NB encoder: sox encodes, ffmpeg writes the storage file.
    for (const int mode : {7, 0, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string sox = at("sox" + std::to_string(mode) + ".amr");
        const std::string written = at("ffmpeg" + std::to_string(mode) + ".amr");
        run("sox '" + at("speech.wav") + "' -t amr-nb -C " + std::to_string(mode) + " '" + sox + "'");
        run("ffmpeg -v error -y -i '" + sox + "' -c:a copy -f amr '" + written + "'");
        const auto bytes = readBytes(written);
        ASSERT_GT(bytes.size(), 6u);
        // Makes sure the file really holds the mode asked for, or the later checks would test the
        // wrong frame size.
        ASSERT_EQ((bytes[6] >> 3) & 15, mode);

        ASSERT_EQ(KQVoiceConverter::amrToWav(written, at("ours.wav")), 0);
        const auto ours = readWavSamples(at("ours.wav"));
        const auto theirs = ffmpegDecode(written, homePath());
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_GT(similarity(theirs, ours, 20), 0.9);
        // Lower modes keep less of the waveform, so only mode 7 is held to the limit used for our
        // own encoder.
        EXPECT_GT(similarity(input, ours), mode == 7 ? 0.8 : 0.5);
    }
}

TEST_F(VoiceConverter, FiftyFramesGiveTheFortyEightByteHeaderAndTheirSamples) {
    makeSpeech(at("speech.wav"), 1.0, homePath());
    ASSERT_EQ(wavFileToAmrFile(at("speech.wav").c_str(), at("speech.amr").c_str()), 50);
    ASSERT_EQ(amrFileToWavFile(at("speech.amr").c_str(), at("speech2.wav").c_str()), 50);
    const auto wav = readBytes(at("speech2.wav"));
    // 50 frames of 320 bytes are 16000 bytes of samples, after a header of 48 bytes instead of the
    // usual 44.
    ASSERT_EQ(wav.size(), 16048u);
    const std::vector<unsigned char> header(wav.begin(), wav.begin() + 48);
    std::vector<unsigned char> expected;
    putTag(expected, "RIFF");
    // The RIFF size leaves out its own 8 bytes: 16048 - 8 = 16040.
    put32(expected, 16040);
    putTag(expected, "WAVE");
    putTag(expected, "fmt ");
    // The format chunk is 20 bytes long: the 16 of plain PCM and four zero bytes, written below as
    // one 32-bit 0. They account for the larger header.
    put32(expected, 20);
    put16(expected, 1);
    put16(expected, 1);
    put32(expected, 8000);
    // Bytes a second: 8000 samples of 2 bytes, one channel.
    put32(expected, 16000);
    put16(expected, 2);
    put16(expected, 16);
    put32(expected, 0);
    putTag(expected, "data");
    put32(expected, 16000);
    EXPECT_EQ(header, expected);
}

TEST_F(VoiceConverter, AmrFilesThatAreShortCutOrMixed) {
    struct Case {
        const char* what;
        std::vector<std::vector<unsigned char>> frames;
        int cutLastBytes;
        int frames_out;  // 0 = refused
    };
    const auto f7 = frame(7, 0x11);
    const auto f0 = frame(0, 0x51);
    // The first header byte decides how the rest is read. Frames with another header are skipped,
    // so f7 f0 f7 f0 f0 f7 gives 3. A cut frame counts only if it is the first: three frames less
    // one byte give 2, while a single frame less five bytes still gives 1.
    const std::vector<Case> cases = {
        {"magic only: one all-zero frame of type 0", {}, 0, 1},
        {"three whole frames", {f7, f7, f7}, 0, 3},
        {"last frame cut short", {f7, f7, f7}, 1, 2},
        {"first frame cut short is still decoded", {f7}, 5, 1},
        {"mixed types: only frames with the first header byte", {f7, f0, f7, f0, f0, f7}, 0, 3},
        {"first frame type 8 (comfort noise) is refused", {{8 << 3 | 4, 1, 2, 3, 4, 5}}, 0, 0},
        {"first frame type 15 (no data) is refused", {{15 << 3 | 4}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeAmr(at("in.amr"), c.frames);
        auto bytes = readBytes(at("in.amr"));
        bytes.resize(bytes.size() - static_cast<std::size_t>(c.cutLastBytes));
        writeBytes(at("in.amr"), bytes);
        // Removed so that the size check below cannot be met by the output of the case before.
        fs::remove(at("out.wav"));
        EXPECT_EQ(amrFileToWavFile(at("in.amr").c_str(), at("out.wav").c_str()), c.frames_out);
        EXPECT_EQ(KQVoiceConverter::amrToWav(at("in.amr"), at("out2.wav")), c.frames_out ? 0 : 1);
        if (c.frames_out) {
            const auto wav = readBytes(at("out.wav"));
            // Each decoded frame is 160 samples of 2 bytes, so three frames give 48 + 960 = 1008
            // bytes.
            EXPECT_EQ(wav.size(), 48u + 320u * static_cast<unsigned>(c.frames_out));
            // Offset 44 holds the data chunk's size, the last four bytes of the 48-byte header.
            EXPECT_EQ(le32(wav, 44), 320u * static_cast<unsigned>(c.frames_out));
        }
    }
    // Not an AMR file: nothing is written.
    writeBytes(at("text.amr"), {'#', '!', 'A', 'M', 'R', ' ', 0x3c});
    fs::remove(at("none.wav"));
    EXPECT_EQ(KQVoiceConverter::amrToWav(at("text.amr"), at("none.wav")), 1);
    EXPECT_FALSE(fs::exists(at("none.wav")));
    EXPECT_EQ(KQVoiceConverter::amrToWav(at("missing.amr"), at("none.wav")), 1);
}

TEST_F(VoiceConverter, WavChunksAreWalkedForwardOnlyAndWithinTheFile) {
    // 1600 samples are exactly 10 frames, the count expected wherever the data chunk is found.
    std::vector<std::int16_t> tone(1600);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.3));
    const auto pcm = pcmBytes(tone);
    const std::vector<unsigned char> filler(4000, 0);
    struct Case {
        const char* what;
        std::vector<unsigned char> file;
        int frames;  // 0 = refused
    };
    // The third value of a chunk is the size it declares when that differs from its content. A
    // reader that trusted it could jump back and loop for ever on -8, or leave the file on
    // 0x7ffffff0. 318 bytes are 159 samples, one short of a frame.
    const std::vector<Case> cases = {
        {"plain 16-byte format chunk", riffFile({{"data", pcm}}), 10},
        {"format chunk of 20 bytes, as written here", riffFile({{"data", pcm}}, 20), 10},
        {"format chunk of 18 bytes", riffFile({{"data", pcm}}, 18), 10},
        {"filler and list chunks before the data", riffFile({{"FLLR", filler}, {"LIST", {1, 2, 3, 4}}, {"data", pcm}}), 10},
        {"samples shorter than one frame", riffFile({{"data", std::vector<unsigned char>(318, 1)}}), 0},
        {"no data chunk", riffFile({{"FLLR", filler}}), 0},
        {"negative chunk size (would seek back onto itself)", riffFile({{"FLLR", filler, -8}, {"data", pcm}}), 0},
        {"chunk size past the end of the file", riffFile({{"FLLR", filler, 0x7ffffff0}, {"data", pcm}}), 0},
        {"negative format chunk size", riffFile({{"fmt ", {}, -12}, {"data", pcm}}), 0},
        {"cut inside the RIFF header", std::vector<unsigned char>{'R', 'I', 'F', 'F', 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(at("in.wav"), c.file);
        EXPECT_EQ(wavFileToAmrFile(at("in.wav").c_str(), at("out.amr").c_str()), c.frames);
        EXPECT_EQ(KQVoiceConverter::wavToAmr(at("in.wav"), at("out.amr")), c.frames ? 0 : 1);
        // A refused input still leaves an output of 6 bytes, the magic alone. The file is reused
        // from case to case, so the size also shows that the earlier frames were cleared.
        EXPECT_EQ(readBytes(at("out.amr")).size(), 6u + 32u * static_cast<unsigned>(c.frames));
    }
    EXPECT_EQ(KQVoiceConverter::wavToAmr(at("missing.wav"), at("out.amr")), 1);
    EXPECT_EQ(KQVoiceConverter::wavToAmr(at("in.wav"), at("no/such/folder/out.amr")), 1);
}

TEST_F(VoiceConverter, PathsOutsideAsciiAreRefusedAndFileTypesAreTold) {
    makeSpeech(at("speech.wav"), 1.0, homePath());
    fs::copy_file(at("speech.wav"), at("语音.wav"));
    // The same bytes convert under an ASCII name, so the refusal comes from the path alone.
    EXPECT_EQ(KQVoiceConverter::wavToAmr(at("语音.wav"), at("out.amr")), 1);
    EXPECT_EQ(KQVoiceConverter::wavToAmr(at("speech.wav"), at("语音.amr")), 1);
    // The output path is checked before anything is created under it.
    EXPECT_FALSE(fs::exists(at("语音.amr")));
    ASSERT_EQ(KQVoiceConverter::wavToAmr(at("speech.wav"), at("out.amr")), 0);
    fs::copy_file(at("out.amr"), at("语音2.amr"));
    // The content is a valid AMR file, but the path rule applies here too and the answer is "no",
    // not an error.
    EXPECT_EQ(KQVoiceConverter::isAMRFile(at("语音2.amr")), 0);
    EXPECT_EQ(KQVoiceConverter::amrToWav(at("语音2.amr"), at("x.wav")), 1);

    writeBytes(at("song.mp3"), {'I', 'D', '3', 4, 0});
    // The mark is the three letters ID3, so a file of two bytes is too short to match and must not
    // be read past its end.
    writeBytes(at("short.mp3"), {'I', 'D'});
    EXPECT_EQ(KQVoiceConverter::isMP3File(at("song.mp3")), 1);
    EXPECT_EQ(KQVoiceConverter::isMP3File(at("short.mp3")), 0);
    EXPECT_EQ(KQVoiceConverter::isMP3File(at("out.amr")), 0);
    EXPECT_EQ(KQVoiceConverter::isMP3File(at("missing.mp3")), 0);
    EXPECT_EQ(KQVoiceConverter::isAMRFile(at("missing.amr")), 0);
}

}  // namespace
