#pragma once
// Speech and audio helpers of the voice tests: speech made with espeak-ng and sox, WAV files
// read and written sample by sample, ffmpeg as the independent AMR-NB decoder, and the
// similarity of two signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace voicetest {

inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline std::uint16_t le16(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline void put32(std::vector<unsigned char>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void put16(std::vector<unsigned char>& b, std::uint16_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void putTag(std::vector<unsigned char>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(tag[i]));
}

// A chunk of a RIFF file.
struct Chunk {
    Chunk(std::string id, std::vector<unsigned char> body, std::optional<std::int64_t> sizeField = std::nullopt)
        : id(std::move(id)), body(std::move(body)), sizeField(sizeField) {}
    std::string id;
    std::vector<unsigned char> body;
    std::optional<std::int64_t> sizeField;  // the size written, when not the body's
};

// A RIFF/WAVE file of the given chunks; the usual 8 kHz 16-bit mono format chunk of `fmtSize`
// bytes (16 or more) comes first unless `chunks` starts with its own "fmt ".
inline std::vector<unsigned char> riffFile(const std::vector<Chunk>& chunks, int fmtSize = 16) {
    std::vector<unsigned char> b;
    putTag(b, "RIFF");
    put32(b, 0);
    putTag(b, "WAVE");
    if (chunks.empty() || chunks.front().id != "fmt ") {
        putTag(b, "fmt ");
        put32(b, static_cast<std::uint32_t>(fmtSize));
        put16(b, 1);
        put16(b, 1);
        put32(b, 8000);
        put32(b, 16000);
        put16(b, 2);
        put16(b, 16);
        b.resize(b.size() + static_cast<std::size_t>(fmtSize - 16), 0);
    }
    for (const auto& c : chunks) {
        putTag(b, c.id.c_str());
        put32(b, static_cast<std::uint32_t>(c.sizeField.value_or(static_cast<std::int64_t>(c.body.size()))));
        b.insert(b.end(), c.body.begin(), c.body.end());
    }
    const auto riffSize = static_cast<std::uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<unsigned char>(riffSize >> (8 * i));
    return b;
}

inline std::vector<unsigned char> pcmBytes(const std::vector<std::int16_t>& samples) {
    std::vector<unsigned char> b;
    for (auto s : samples) put16(b, static_cast<std::uint16_t>(s));
    return b;
}

inline void writeWav(const std::string& path, const std::vector<std::int16_t>& samples) {
    writeBytes(path, riffFile({{"data", pcmBytes(samples)}}));
}

// The samples of the "data" chunk (16-bit mono assumed), read by the chunk sizes.
inline std::vector<std::int16_t> readWavSamples(const std::string& path) {
    const auto b = readBytes(path);
    std::vector<std::int16_t> out;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
        const std::size_t size = le32(b, at + 4);
        at += 8;
        if (id == "data") {
            const std::size_t end = std::min(b.size(), at + size);
            for (std::size_t i = at; i + 1 < end; i += 2) out.push_back(static_cast<std::int16_t>(le16(b, i)));
            return out;
        }
        at += size;
    }
    return out;
}

inline void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// `seconds` of spoken English at 8 kHz, 16-bit mono: espeak-ng speaks, sox converts and cuts
// (or pads) to exactly that many samples.
inline void makeSpeech(const std::string& wavPath, double seconds, const std::string& dir) {
    const std::string raw = dir + "/espeak.wav";
    run("espeak-ng -s 170 -w '" + raw +
        "' 'voice messages are recorded, stored as adaptive multi rate narrow band and played back' 2>/dev/null");
    run("sox -V1 '" + raw + "' -c 1 -b 16 -e signed-integer '" + wavPath + "' gain -3 rate 8000 repeat 20 trim 0 " +
        std::to_string(static_cast<long>(std::lround(seconds * 8000))) + "s");
}

// ffmpeg's own AMR-NB decoder: the samples of `amrPath` at 8 kHz mono.
inline std::vector<std::int16_t> ffmpegDecode(const std::string& amrPath, const std::string& dir) {
    const std::string raw = dir + "/ffmpeg.raw";
    run("ffmpeg -v error -y -i '" + amrPath + "' -f s16le -ar 8000 -ac 1 '" + raw + "'");
    const auto b = readBytes(raw);
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(static_cast<std::int16_t>(le16(b, i)));
    return out;
}

// The largest normalised cross-correlation of the two signals over shifts of up to `maxLag`
// samples (codecs delay their output).
inline double similarity(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int maxLag = 240) {
    double best = -1;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || j >= static_cast<long>(b.size())) continue;
            ab += double(a[i]) * b[static_cast<std::size_t>(j)];
            aa += double(a[i]) * a[i];
            bb += double(b[static_cast<std::size_t>(j)]) * b[static_cast<std::size_t>(j)];
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

}  // namespace voicetest
