// Voice messages: 60 s of speech (espeak-ng, sox) encoded from its WAV file to an AMR-NB file
// and decoded back to WAV, beside opencore-amr's codec called alone on the same samples and
// frames in memory: time per 60 s and the ratio to the codec alone. The conversions must not
// allocate per frame: the allocations of a 60 s conversion are counted against those of a 1 s
// one, and the program fails when they differ.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "chatkit/device/AmrFileCodec.h"

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

// Every allocation of the process is counted (glibc's allocator underneath). The counting
// runs before the sanitizers are set up (their start allocates): it is a builtin, inlined at
// every optimisation level, and left uninstrumented.
extern "C" {
// These are glibc's own exported names for its allocator. The replacements below forward to them
// directly, so no lookup of the real malloc is needed at run time, which could itself allocate and
// come back here.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}
namespace {
// A plain long initialised by a constant is ready before any constructor runs, so allocations made
// during program start can already be counted.
long gAllocations = 0;
#define KQ_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined", "thread")))
KQ_UNINSTRUMENTED inline void countAllocation() { __atomic_fetch_add(&gAllocations, 1, __ATOMIC_RELAXED); }
long allocations() { return __atomic_load_n(&gAllocations, __ATOMIC_RELAXED); }
}  // namespace
// Defining malloc in the program replaces libc's for the libraries too, so what the codec, stdio
// and operator new ask for is counted along with this file's own requests.
extern "C" KQ_UNINSTRUMENTED void* malloc(std::size_t n) {
    countAllocation();
    return __libc_malloc(n);
}
extern "C" KQ_UNINSTRUMENTED void* calloc(std::size_t n, std::size_t size) {
    countAllocation();
    return __libc_calloc(n, size);
}
// A realloc counts as one allocation even when the block grows in place, so a buffer enlarged step
// by step shows up in the figures.
extern "C" KQ_UNINSTRUMENTED void* realloc(void* p, std::size_t n) {
    countAllocation();
    return __libc_realloc(p, n);
}
// Frees are forwarded uncounted: the counter holds requests made, not blocks still held.
extern "C" void free(void* p) { __libc_free(p); }

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 60;
// AMR-NB frames last 20 ms, 50 to the second, so 60 s make 3000 frames of 160 samples at 8000 Hz.
constexpr int kFrames = kSeconds * 50;

fs::path gHome;
std::string gWav, gAmr, gWavOut, gShortWav, gShortAmr;
std::vector<short> gSamples;            // the speech, for the codec alone
std::vector<unsigned char> gCoded;      // its frames, 32 bytes each

// Speaks one sentence and lets sox turn it into 8 kHz, 16-bit mono. "repeat 40" plays it 41 times
// in all and trim then cuts by sample count, 480000 for 60 s, so the length does not depend on how
// long the voice took. The intermediate file is overwritten by each call. False when either
// command exits with an error.
bool makeSpeech(const std::string& path, int seconds) {
    const std::string raw = (gHome / "espeak.wav").string();
    const std::string speak = "espeak-ng -s 170 -w '" + raw +
                              "' 'voice messages are recorded, stored as adaptive multi rate narrow band and played back'";
    const std::string convert = "sox -V1 '" + raw + "' -c 1 -b 16 -e signed-integer '" + path +
                                "' gain -3 rate 8000 repeat 40 trim 0 " + std::to_string(seconds * 8000) + "s";
    return std::system(speak.c_str()) == 0 && std::system(convert.c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, not an error, so callers have to check the
// size.
std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_CodecEncode60s(benchmark::State& state) {
    unsigned char out[64];
    for (auto _ : state) {
        // The argument 0 turns discontinuous transmission off, so pauses are coded as full MR122
        // frames too. The encoder is made anew in each iteration, so its set-up is timed and no
        // state carries over.
        void* encoder = Encoder_Interface_init(0);
        for (int f = 0; f < kFrames; ++f)
            benchmark::DoNotOptimize(Encoder_Interface_Encode(encoder, MR122, &gSamples[std::size_t(f) * 160], out, 0));
        Encoder_Interface_exit(encoder);
    }
}

void BM_WavToAmrFile60s(benchmark::State& state) {
    for (auto _ : state)
        if (wavFileToAmrFile(gWav.c_str(), gAmr.c_str()) != kFrames) state.SkipWithError("conversion failed");
}

void BM_CodecDecode60s(benchmark::State& state) {
    short out[160];
    for (auto _ : state) {
        void* decoder = Decoder_Interface_init();
        for (int f = 0; f < kFrames; ++f) {
            // MR122 frames take 32 bytes, one header byte and 31 of speech bits, so frame f starts
            // at f * 32. The last argument 0 marks the frame as received intact.
            Decoder_Interface_Decode(decoder, &gCoded[std::size_t(f) * 32], out, 0);
            benchmark::DoNotOptimize(out);
        }
        Decoder_Interface_exit(decoder);
    }
}

// main has written gAmr before the benchmarks start, so this also works when a filter selects it
// alone.
void BM_AmrToWavFile60s(benchmark::State& state) {
    for (auto _ : state)
        if (amrFileToWavFile(gAmr.c_str(), gWavOut.c_str()) != kFrames) state.SkipWithError("conversion failed");
}

BENCHMARK(BM_CodecEncode60s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavToAmrFile60s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecDecode60s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmrToWavFile60s)->Unit(benchmark::kMillisecond);

// The counter belongs to the whole process, so the result includes what other threads allocate
// while fn runs.
template <class Fn>
long allocationsOf(Fn fn) {
    const long before = allocations();
    fn();
    return allocations() - before;
}

}  // namespace

int main(int argc, char** argv) {
    // The process id in the name keeps two runs at the same time out of each other's files.
    gHome = fs::temp_directory_path() / ("kq_bench_voice_" + std::to_string(getpid()));
    fs::create_directories(gHome);
    gWav = (gHome / "speech.wav").string();
    gAmr = (gHome / "speech.amr").string();
    gWavOut = (gHome / "back.wav").string();
    gShortWav = (gHome / "short.wav").string();
    gShortAmr = (gHome / "short.amr").string();
    if (!makeSpeech(gWav, kSeconds) || !makeSpeech(gShortWav, 1)) {
        std::fprintf(stderr, "voice_codec: espeak-ng and sox are needed to make the speech\n");
        return 1;
    }
    const auto wav = readFile(gWav);
    // 44 bytes of WAV header and 3000 frames of 320 bytes: anything under 960044 bytes is too
    // short for the reads below.
    if (wav.size() < 44 + std::size_t(kFrames) * 320) return 1;
    gSamples.resize(std::size_t(kFrames) * 160);
    // Joins two little-endian bytes into a sample: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives
    // 0xFFFF, which the cast turns into -1.
    for (std::size_t i = 0; i < gSamples.size(); ++i)
        gSamples[i] = static_cast<short>(wav[44 + 2 * i] | wav[45 + 2 * i] << 8);
    if (wavFileToAmrFile(gWav.c_str(), gAmr.c_str()) != kFrames) return 1;
    const auto amr = readFile(gAmr);
    // Skips the six-byte "#!AMR\n" mark at the start of the file, so that gCoded begins with the
    // first frame's header byte.
    gCoded.assign(amr.begin() + 6, amr.end());
    // Warms the allocator's and stdio's first uses.
    wavFileToAmrFile(gShortWav.c_str(), gShortAmr.c_str());
    amrFileToWavFile(gShortAmr.c_str(), gWavOut.c_str());

    // The short file has 50 frames and the long one 3000, so a single allocation per frame would
    // set the two counts 2950 apart. Counting here, before the benchmark library runs, keeps its
    // allocations out.
    const long encodeShort = allocationsOf([] { wavFileToAmrFile(gShortWav.c_str(), gShortAmr.c_str()); });
    const long encodeLong = allocationsOf([] { wavFileToAmrFile(gWav.c_str(), gAmr.c_str()); });
    const long decodeShort = allocationsOf([] { amrFileToWavFile(gShortAmr.c_str(), gWavOut.c_str()); });
    const long decodeLong = allocationsOf([] { amrFileToWavFile(gAmr.c_str(), gWavOut.c_str()); });

    const int rc = bench::runAndSummarise(argc, argv, [&](const bench::Figures& figures) {
        bench::printTable("encode 60 s of speech", "ms",
                          {{"opencore-amr alone, in memory", figures.realTime("BM_CodecEncode60s")},
                           {"wavFileToAmrFile, file to file", figures.realTime("BM_WavToAmrFile60s")}});
        bench::printTable("decode 60 s of speech", "ms",
                          {{"opencore-amr alone, in memory", figures.realTime("BM_CodecDecode60s")},
                           {"amrFileToWavFile, file to file", figures.realTime("BM_AmrToWavFile60s")}});
        std::printf("\nallocations per conversion: encode 1 s %ld, 60 s %ld; decode 1 s %ld, 60 s %ld\n", encodeShort,
                    encodeLong, decodeShort, decodeLong);
        // The counts must match exactly. A fixed set-up cost appears in both and cancels out.
        const bool flat = encodeShort == encodeLong && decodeShort == decodeLong;
        std::printf("summary: encode ratio %.3f, decode ratio %.3f of the codec alone; %s\n",
                    bench::ratio(figures.realTime("BM_WavToAmrFile60s"), figures.realTime("BM_CodecEncode60s")),
                    bench::ratio(figures.realTime("BM_AmrToWavFile60s"), figures.realTime("BM_CodecDecode60s")),
                    flat ? "no allocation per frame" : "ALLOCATIONS GROW WITH THE FRAMES");
        return flat;
    });
    // With an error code, remove_all reports a failed clean-up there instead of throwing, and rc
    // is still returned.
    std::error_code ec;
    fs::remove_all(gHome, ec);
    return rc;
}
