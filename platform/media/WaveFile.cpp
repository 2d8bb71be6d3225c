/*
 * Converts between 16-bit PCM samples in memory and little-endian WAV bytes, using a few byte
 * helpers that do not depend on the host's byte order. WaveFile handles a whole file at once:
 * read() loads it and hands the bytes to parse(), while write() assembles the image in a string
 * before storing it. WaveWriter works in steps: open() writes a header with zero sizes, append()
 * adds samples, and finish() seeks back to fill in the sizes and closes the file.
 */
#include "platform/media/WaveFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

// The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 does not
// fit a signed int.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::optional<WaveAudio> WaveFile::parse(const std::uint8_t* bytes, std::size_t size) {
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return std::nullopt;
    WaveAudio audio;
    bool haveFormat = false;
    std::size_t at = 12;
    // `at` never passes `size`, because a chunk longer than what is left ends the walk, so this
    // unsigned subtraction cannot wrap.
    while (size - at >= 8) {
        const std::uint8_t* chunk = bytes + at;
        const std::uint32_t length = le32(chunk + 4);
        at += 8;
        const std::size_t left = size - at;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below end 24 bytes into the chunk: 8 of chunk header and the 16
            // required here.
            if (length < 16 || length > left) return std::nullopt;
            if (le16(chunk + 8) != 1 || le16(chunk + 22) != 16) return std::nullopt;
            audio.channels = le16(chunk + 10);
            audio.sampleRate = static_cast<int>(le32(chunk + 12));
            // A rate of 2^31 or more turns negative in the cast and is refused here too.
            if (audio.channels == 0 || audio.sampleRate <= 0) return std::nullopt;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return std::nullopt;
            std::size_t take = length;
            if (take > left) {
                take = left;
                audio.truncated = true;
            }
            // An odd last byte is dropped. With 1000 bytes claimed and 601 left, 300 samples are
            // read and `truncated` is set.
            audio.samples.resize(take / 2);
            for (std::size_t i = 0; i < audio.samples.size(); ++i)
                audio.samples[i] = static_cast<std::int16_t>(le16(bytes + at + 2 * i));
            return audio;
        }
        if (length > left) return std::nullopt;
        at += length;
    }
    return std::nullopt;
}

std::optional<WaveAudio> WaveFile::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file gives size 0, which parse() refuses before it touches the pointer.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parse(bytes.data(), bytes.size());
}

bool WaveFile::write(const std::string& path, const WaveAudio& audio, std::size_t dataOffset) {
    const auto dataBytes = static_cast<std::uint32_t>(audio.samples.size() * 2);
    std::string out;
    out.append("RIFF");
    put32(out, 0);  // filled below
    out.append("WAVE");
    out.append("fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(audio.channels));
    put32(out, static_cast<std::uint32_t>(audio.sampleRate));
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    put32(out, static_cast<std::uint32_t>(audio.sampleRate * audio.channels * 2));
    put16(out, static_cast<std::uint16_t>(audio.channels * 2));
    put16(out, 16);
    // `out` holds 36 bytes here, and the 16 are the headers of the filler and "data" chunks. For
    // offset 4096 the filler is 4044 bytes, so "data" starts at 4088 and its samples at 4096.
    if (dataOffset >= out.size() + 16) {
        const std::size_t filler = dataOffset - out.size() - 16;
        out.append("FLLR");
        put32(out, static_cast<std::uint32_t>(filler));
        out.append(filler, '\0');
    }
    out.append("data");
    put32(out, dataBytes);
    for (const auto s : audio.samples) put16(out, static_cast<std::uint16_t>(s));
    // The RIFF size leaves out its own tag and size field, 8 bytes.
    const auto riffSize = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(riffSize >> (8 * i));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

namespace {

// Always 44 bytes, with the sizes at offsets 4 and 40, where finish() overwrites them. The 36 is
// the header without its first 8 bytes.
std::string waveHeader(int sampleRate, int channels, std::uint32_t dataBytes) {
    std::string out;
    out.append("RIFF");
    put32(out, 36 + dataBytes);
    out.append("WAVE");
    out.append("fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(channels));
    put32(out, static_cast<std::uint32_t>(sampleRate));
    put32(out, static_cast<std::uint32_t>(sampleRate * channels * 2));
    put16(out, static_cast<std::uint16_t>(channels * 2));
    put16(out, 16);
    out.append("data");
    put32(out, dataBytes);
    return out;
}

}  // namespace

WaveWriter::~WaveWriter() { finish(); }

bool WaveWriter::open(const std::string& path, int sampleRate, int channels) {
    // Completes and closes a file still open from an earlier open(), so the writer can be used
    // again.
    finish();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    samples_ = 0;
    failed_ = false;
    // The rate and channels are kept in the header written now; finish() rewrites the sizes.
    const auto header = waveHeader(sampleRate, channels, 0);
    failed_ = std::fwrite(header.data(), 1, header.size(), file_) != header.size();
    return !failed_;
}

// A block that would push the sizes past 32 bits is refused whole, and any failure is sticky:
// later calls return false until the next open().
bool WaveWriter::append(const std::int16_t* samples, std::size_t count) {
    if (!file_ || failed_) return false;
    // Whole bytes, capped where the 32-bit sizes end.
    if ((samples_ + count) * 2 > 0xFFFFFFFFull - 36) return !(failed_ = true);
    // Samples go out in batches of up to 1024, so 2500 samples take three writes: 1024, 1024 and
    // 452.
    std::uint8_t bytes[2 * 1024];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, sizeof bytes / 2);
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint16_t>(samples[done + i]);
            bytes[2 * i] = static_cast<std::uint8_t>(v);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        if (std::fwrite(bytes, 1, 2 * n, file_) != 2 * n) return !(failed_ = true);
        done += n;
    }
    // Counted only once the whole block is written; finish() derives both sizes from this number.
    samples_ += count;
    return true;
}

bool WaveWriter::finish() {
    if (!file_) return false;
    const auto dataBytes = static_cast<std::uint32_t>(samples_ * 2);
    std::string sizes;
    // For 1000 samples the data size is 2000 and the RIFF size 2036.
    put32(sizes, 36 + dataBytes);
    bool ok = !failed_ && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(sizes.data(), 1, 4, file_) == 4;
    sizes.clear();
    put32(sizes, dataBytes);
    ok = ok && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(sizes.data(), 1, 4, file_) == 4;
    // fclose() stands first so the file is closed even after a failure, and its own failure counts
    // as well.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

}  // namespace platform
