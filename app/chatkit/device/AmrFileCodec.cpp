#include "chatkit/device/AmrFileCodec.h"

#include <cstring>
#include <memory>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct EncoderExit {
    void operator()(void* state) const { Encoder_Interface_exit(state); }
};
struct DecoderExit {
    void operator()(void* state) const { Decoder_Interface_exit(state); }
};

void putLE32(unsigned char* at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
    at[2] = static_cast<unsigned char>(v >> 16);
    at[3] = static_cast<unsigned char>(v >> 24);
}
void putLE16(unsigned char* at, std::uint16_t v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}
std::int32_t getLE32(const unsigned char* at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                                     static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
}

// Bytes from the position to the end of the stream, or -1 when the stream cannot tell.
long remainingBytes(std::FILE* f) {
    const long at = std::ftell(f);
    if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, at, SEEK_SET) != 0) return -1;
    return end - at;
}

// Moves forward over a chunk body of `size` bytes. A negative size, or one reaching past the
// end of the stream, is refused: the reader never moves backwards or off the file.
bool skipChunk(std::FILE* f, std::int32_t size) {
    if (size < 0) return false;
    const long left = remainingBytes(f);
    if (left < 0 || size > left) return false;
    return std::fseek(f, size, SEEK_CUR) == 0;
}

// Positions the stream at the first sample of the "data" chunk. The format chunk is read by
// its size; its values are not used (recordings are 8 kHz 16-bit mono linear PCM).
bool seekToSamples(std::FILE* wav) {
    unsigned char riff[12];
    if (std::fread(riff, 1, sizeof riff, wav) != sizeof riff) return false;
    unsigned char chunk[8];
    if (std::fread(chunk, 1, sizeof chunk, wav) != sizeof chunk) return false;
    if (!skipChunk(wav, getLE32(chunk + 4))) return false;
    for (;;) {
        if (std::fread(chunk, 1, sizeof chunk, wav) != sizeof chunk) return false;
        if (std::memcmp(chunk, "data", 4) == 0) return true;
        if (!skipChunk(wav, getLE32(chunk + 4))) return false;
    }
}

}  // namespace

int amrPayloadLength(int frameType) {
    // Bits of a 20 ms frame in bytes, rounded: bit rate / 400 + 0.5.
    static constexpr int kLengths[8] = {12, 13, 15, 17, 19, 20, 26, 31};
    return frameType >= 0 && frameType < 8 ? kLengths[frameType] : -1;
}

void writeWavHeader(std::FILE* file, int frameCount) {
    const std::uint32_t dataSize = static_cast<std::uint32_t>(frameCount) * kAmrFrameBytesPcm;
    unsigned char h[kWavHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    putLE32(h + 4, dataSize + 40);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    putLE32(h + 16, 20);
    putLE16(h + 20, 1);      // linear PCM
    putLE16(h + 22, 1);      // channels
    putLE32(h + 24, 8000);   // samples per second
    putLE32(h + 28, 16000);  // bytes per second
    putLE16(h + 32, 2);      // bytes per sample frame
    putLE16(h + 34, 16);     // bits per sample
    putLE32(h + 36, 0);
    std::memcpy(h + 40, "data", 4);
    putLE32(h + 44, dataSize);
    std::fwrite(h, 1, sizeof h, file);
}

int wavStreamToAmrStream(std::FILE* wav, std::FILE* amr) {
    if (std::fwrite(kAmrMagic, 1, kAmrMagicLength, amr) != kAmrMagicLength) return 0;
    if (!seekToSamples(wav)) return 0;
    std::unique_ptr<void, EncoderExit> encoder(Encoder_Interface_init(0));
    if (!encoder) return 0;

    unsigned char pcm[kAmrFrameBytesPcm];
    short samples[kAmrFrameSamples];
    // Room beyond the largest frame, so an encoder that overran would be seen, not obeyed.
    unsigned char coded[2 * kAmrMaxFrameBytes];
    int frames = 0;
    while (std::fread(pcm, 1, sizeof pcm, wav) == sizeof pcm) {  // a short last frame is dropped
        for (int i = 0; i < kAmrFrameSamples; ++i)
            samples[i] = static_cast<short>(static_cast<std::uint16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8));
        const int n = Encoder_Interface_Encode(encoder.get(), MR122, samples, coded, 0);
        if (n <= 0 || n > kAmrMaxFrameBytes) return 0;
        if (std::fwrite(coded, 1, static_cast<std::size_t>(n), amr) != static_cast<std::size_t>(n)) return 0;
        ++frames;
    }
    return frames;
}

int amrStreamToWavStream(std::FILE* amr, std::FILE* wav) {
    char magic[kAmrMagicLength];
    if (std::fread(magic, 1, sizeof magic, amr) != sizeof magic || std::memcmp(magic, kAmrMagic, sizeof magic) != 0)
        return 0;
    writeWavHeader(wav, 0);
    std::unique_ptr<void, DecoderExit> decoder(Decoder_Interface_init());
    if (!decoder) return 0;

    unsigned char frame[kAmrMaxFrameBytes] = {};
    short samples[kAmrFrameSamples];
    unsigned char pcm[kAmrFrameBytesPcm];
    int frames = 0;
    auto append = [&] {
        Decoder_Interface_Decode(decoder.get(), frame, samples, 0);
        for (int i = 0; i < kAmrFrameSamples; ++i) putLE16(pcm + 2 * i, static_cast<std::uint16_t>(samples[i]));
        std::fwrite(pcm, 1, sizeof pcm, wav);
        ++frames;
    };

    // Every frame is taken to have the first frame's header byte (type and length); the next
    // frame is found by scanning for that byte. An empty file decodes one all-zero frame.
    const int first = std::fgetc(amr);
    std::size_t length = 0;
    if (first != EOF) {
        const int payload = amrPayloadLength((first >> 3) & 15);
        if (payload < 0) return 0;
        length = static_cast<std::size_t>(payload);
        frame[0] = static_cast<unsigned char>(first);
        // A cut first frame is still decoded: what was read, the rest zero.
        const std::size_t got = std::fread(frame + 1, 1, length, amr);
        (void)got;
    }
    append();
    if (first != EOF) {
        for (;;) {
            int c;
            while ((c = std::fgetc(amr)) != EOF && c != first) {
            }
            if (c == EOF) break;
            std::memset(frame, 0, sizeof frame);
            frame[0] = static_cast<unsigned char>(first);
            if (std::fread(frame + 1, 1, length, amr) != length) break;  // a cut last frame is lost
            append();
        }
    }
    if (std::fseek(wav, 0, SEEK_SET) != 0) return 0;
    writeWavHeader(wav, frames);
    return frames;
}

int wavFileToAmrFile(const char* wavPath, const char* amrPath) {
    File wav(std::fopen(wavPath, "rb"));
    if (!wav) return 0;
    File amr(std::fopen(amrPath, "wb"));
    if (!amr) return 0;
    const int frames = wavStreamToAmrStream(wav.get(), amr.get());
    if (std::fclose(amr.release()) != 0) return 0;
    return frames;
}

int amrFileToWavFile(const char* amrPath, const char* wavPath) {
    File amr(std::fopen(amrPath, "rb"));
    if (!amr) return 0;
    // The WAV file is made only once the magic has been seen.
    char magic[kAmrMagicLength];
    if (std::fread(magic, 1, sizeof magic, amr.get()) != sizeof magic ||
        std::memcmp(magic, kAmrMagic, sizeof magic) != 0)
        return 0;
    if (std::fseek(amr.get(), 0, SEEK_SET) != 0) return 0;
    File wav(std::fopen(wavPath, "wb"));
    if (!wav) return 0;
    const int frames = amrStreamToWavStream(amr.get(), wav.get());
    if (std::fclose(wav.release()) != 0) return 0;
    return frames;
}
