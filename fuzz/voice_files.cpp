// Fuzz target for voice-message files from elsewhere: the WAV reader of the AMR-NB encoder,
// the AMR-NB storage-file reader of the decoder (the bytes as they come, and behind the magic
// so the frame scan is reached), and the audio stand-ins' WAV reader. Whatever the bytes,
// each ends, and what it writes has exactly the size its frame count says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chatkit/device/AmrFileCodec.h"
#include "platform/media/WaveFile.h"

namespace {

// An output file, read back whole once written (a memory stream would report its size as the
// position of the last write, and the header is written last, at the start).
struct Output {
    std::FILE* out = std::tmpfile();
    std::vector<char> data;
    ~Output() {
        if (out) std::fclose(out);
    }
    std::size_t finish() {
        std::fflush(out);
        std::fseek(out, 0, SEEK_END);
        data.resize(static_cast<std::size_t>(std::ftell(out)));
        std::rewind(out);
        if (std::fread(data.data(), 1, data.size(), out) != data.size()) std::abort();
        return data.size();
    }
};

std::uint32_t le32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void encode(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!in) return;
    Output amr;
    if (!amr.out) std::abort();
    const int frames = wavStreamToAmrStream(in, amr.out);
    std::fclose(in);
    const std::size_t written = amr.finish();
    if (frames < 0) std::abort();
    if (frames > 0 && written != kAmrMagicLength + static_cast<std::size_t>(frames) * kAmrMaxFrameBytes) std::abort();
    if (written < kAmrMagicLength || std::memcmp(amr.data.data(), kAmrMagic, kAmrMagicLength) != 0) std::abort();
}

void decode(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return;
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (!in) return;
    Output wav;
    if (!wav.out) std::abort();
    const int frames = amrStreamToWavStream(in, wav.out);
    std::fclose(in);
    const std::size_t written = wav.finish();
    if (frames < 0) std::abort();
    if (frames == 0) return;
    if (written != kWavHeaderBytes + static_cast<std::size_t>(frames) * kAmrFrameBytesPcm) std::abort();
    if (le32(wav.data.data() + 44) != static_cast<std::uint32_t>(frames) * kAmrFrameBytesPcm) std::abort();
    if (le32(wav.data.data() + 4) != le32(wav.data.data() + 44) + 40) std::abort();
    // The stand-ins' player reads what the decoder wrote.
    const auto audio = platform::WaveFile::parse(reinterpret_cast<const std::uint8_t*>(wav.data.data()), written);
    if (!audio || audio->samples.size() != static_cast<std::size_t>(frames) * kAmrFrameSamples || audio->truncated)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    encode(data, size);
    decode(std::vector<std::uint8_t>(data, data + size));
    std::vector<std::uint8_t> framed(kAmrMagic, kAmrMagic + kAmrMagicLength);
    framed.insert(framed.end(), data, data + size);
    decode(framed);

    if (const auto audio = platform::WaveFile::parse(data, size)) {
        if (audio->samples.size() > size / 2 || audio->channels <= 0 || audio->sampleRate <= 0) std::abort();
    }
    return 0;
}
