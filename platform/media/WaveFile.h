#pragma once
// 16-bit linear PCM WAV files as the audio stand-ins read and write them: the microphone's
// source, the recorder's output, the player's input and the speaker's sink. Any thread.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct WaveAudio {
    int sampleRate = 0;
    int channels = 0;
    // Interleaved samples.
    std::vector<std::int16_t> samples;
    // The "data" chunk claims more bytes than the file holds (a damaged file): `samples` holds
    // what is there.
    bool truncated = false;
};

class WaveFile {
public:
    // Reads a RIFF/WAVE file of 16-bit linear PCM, walking its chunks by their sizes; nullopt
    // when it is anything else or malformed (a size that would leave the file, no "fmt " before
    // "data", a format other than PCM 16-bit, no channels or no rate).
    static std::optional<WaveAudio> read(const std::string& path);
    static std::optional<WaveAudio> parse(const std::uint8_t* bytes, std::size_t size);

    // Writes the audio with a 16-byte format chunk; with `dataOffset` above 44 a "FLLR" filler
    // chunk puts the samples at that offset (as the phone's recorder does). False when the
    // file cannot be written.
    static bool write(const std::string& path, const WaveAudio& audio, std::size_t dataOffset = 44);
};

// A WAV file written as its samples come: the header first, the samples appended, the sizes
// filled in by finish(). Holds no samples itself. One thread at a time.
class WaveWriter {
public:
    WaveWriter() = default;
    ~WaveWriter();
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    // Creates (truncates) the file; false when it cannot be made.
    bool open(const std::string& path, int sampleRate, int channels);
    bool isOpen() const { return file_ != nullptr; }
    // False once a write failed (the rest is then dropped).
    bool append(const std::int16_t* samples, std::size_t count);
    // Writes the sizes and closes; false when anything failed on the way.
    bool finish();
    std::uint64_t samplesWritten() const { return samples_; }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t samples_ = 0;
    bool failed_ = false;
};

}  // namespace platform
