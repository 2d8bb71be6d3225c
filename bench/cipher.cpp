// AES-256-ECB + Base64 of 1 MiB payloads: the client's helpers against bare OpenSSL on the
// same bytes. Prints MB/s for each and the ratio helper / OpenSSL.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <openssl/evp.h>

#include "BenchMain.h"
#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/Category/NSString+KQEncryption.h"

namespace {

// Measures the client's cipher and Base64 helpers against direct OpenSSL calls on one shared 1 MiB
// payload. The key, the payload and its enciphered text are built on first use and then kept, so
// both sides read the same input. main first compares results from the two sides, which also
// builds those values ahead of the timing, and stops with an error if they differ. The benchmarks
// come in pairs whose names share an ending, and the summary uses that ending to find both rates
// and print their ratio.
constexpr std::size_t kPayload = 1 << 20;

const platform::Data& key() {
    static const platform::Data k = [] {
        platform::Data d(32);
        // A fixed 32-byte pattern, the key length AES-256 needs. The cast keeps the low eight
        // bits: i = 20 gives 267, stored as 11.
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 13 + 7);
        return d;
    }();
    return k;
}

// Printable text so the text helpers see what they see in use (JSON payloads).
const std::string& payloadText() {
    static const std::string text = [] {
        // A fixed seed gives the same text on each run, so figures from different runs are for the
        // same bytes.
        std::mt19937 rng(20240601);
        std::string t(kPayload, ' ');
        // The remainder is 0 to 94, so characters run from 32 (space) to 126 (~), the printable
        // ASCII range.
        for (char& c : t) c = static_cast<char>(' ' + rng() % 95);
        return t;
    }();
    return text;
}

const platform::Data& payload() {
    static const platform::Data d(payloadText().begin(), payloadText().end());
    return d;
}

const std::string& cipherBase64() {
    // Made by the helper on first use and then kept, so both decipher benchmarks start from the
    // same Base64 text.
    static const std::string b64 = KQAES256Base64EncryptWithKey(payloadText(), key());
    return b64;
}

// Bare OpenSSL: AES-256-ECB with padding and EVP_EncodeBlock, buffers allocated once.
struct OpenSSLCodec {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The payload is a whole number of 16-byte blocks, and padding then adds one full block:
    // 1,048,576 + 16 = 1,048,592 bytes.
    platform::Data cipher = platform::Data(kPayload + 16);
    // The division rounds down, and the extra 8 makes up for it: 349,530 * 4 + 8 = 1,398,128,
    // while the text needs 349,531 * 4 = 1,398,124 characters plus the zero byte EVP_EncodeBlock
    // appends.
    std::string base64 = std::string((kPayload + 16) / 3 * 4 + 8, '\0');
    // Base64 decodes in groups of three bytes, so up to 349,531 * 3 = 1,048,593 bytes may be
    // written; this holds 1,048,598.
    platform::Data decoded = platform::Data((kPayload + 16) / 3 * 3 + 8);
    // Deciphering may need room for one block more than its input, and the input is at most the
    // payload plus 16 bytes.
    platform::Data plain = platform::Data(kPayload + 32);
    ~OpenSSLCodec() { EVP_CIPHER_CTX_free(ctx); }

    // Enciphers or deciphers n bytes and returns the number written. The update call reports its
    // own count in a, and the final call must continue at out + a: for the 1 MiB payload,
    // enciphering writes 1,048,576 bytes and then a 16-byte padding block. The null IV is right
    // for ECB, which uses none.
    int run(const std::uint8_t* in, int n, std::uint8_t* out, bool encipher) {
        int a = 0, b = 0;
        EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key().data(), nullptr, encipher ? 1 : 0);
        EVP_CipherUpdate(ctx, out, &a, in, n);
        EVP_CipherFinal_ex(ctx, out + a, &b);
        return a + b;
    }
};

void BM_HelperEncipherBase64(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KQAES256Base64EncryptWithKey(payloadText(), key()));
    // The size of the plain payload is counted, not the longer cipher or Base64 text, so the rates
    // of a pair can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_OpenSSLEncipherBase64(benchmark::State& state) {
    OpenSSLCodec c;
    for (auto _ : state) {
        const int n = c.run(payload().data(), static_cast<int>(kPayload), c.cipher.data(), true);
        benchmark::DoNotOptimize(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(c.base64.data()), c.cipher.data(), n));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_HelperBase64Decipher(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KQAES256Base64DecryptWithKey(cipherBase64(), key()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_OpenSSLBase64Decipher(benchmark::State& state) {
    OpenSSLCodec c;
    const std::string& b64 = cipherBase64();
    for (auto _ : state) {
        int n = EVP_DecodeBlock(c.decoded.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
        n -= 2;  // "==" of the last group: the cipher text is a whole number of blocks
        benchmark::DoNotOptimize(c.run(c.decoded.data(), n / 16 * 16, c.plain.data(), false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_HelperCipherOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KQAES256EncryptWithKey(payload(), key()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_OpenSSLCipherOnly(benchmark::State& state) {
    OpenSSLCodec c;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.run(payload().data(), static_cast<int>(kPayload), c.cipher.data(), true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_HelperBase64Encode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kq_base64EncodedString(payload()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_OpenSSLBase64Encode(benchmark::State& state) {
    OpenSSLCodec c;
    // Encodes the plain payload rather than cipher text, which leaves AES out of this pair.
    for (auto _ : state)
        benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(c.base64.data()),
                                                 payload().data(), static_cast<int>(kPayload)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

// The part after BM_Helper or BM_OpenSSL must be the same within a pair and must match the list in
// main.
BENCHMARK(BM_HelperEncipherBase64);
BENCHMARK(BM_OpenSSLEncipherBase64);
BENCHMARK(BM_HelperBase64Decipher);
BENCHMARK(BM_OpenSSLBase64Decipher);
BENCHMARK(BM_HelperCipherOnly);
BENCHMARK(BM_OpenSSLCipherOnly);
BENCHMARK(BM_HelperBase64Encode);
BENCHMARK(BM_OpenSSLBase64Encode);

}  // namespace

int main(int argc, char** argv) {
    // Validate the baseline against the helpers once before timing anything.
    {
        OpenSSLCodec c;
        const int n = c.run(payload().data(), static_cast<int>(kPayload), c.cipher.data(), true);
        const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(c.base64.data()), c.cipher.data(), n);
        // The buffer is longer than the text, so just the m characters written are compared. The
        // second test checks that the helper gets its own payload back.
        if (std::string(c.base64.data(), static_cast<std::size_t>(m)) != cipherBase64() ||
            KQAES256Base64DecryptWithKey(cipherBase64(), key()) != payloadText()) {
            std::fprintf(stderr, "helper and OpenSSL disagree\n");
            return 1;
        }
    }
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        std::printf("\n%-22s %12s %12s %8s\n", "1 MiB payload", "helper MB/s", "OpenSSL MB/s", "ratio");
        for (const char* what : {"EncipherBase64", "Base64Decipher", "CipherOnly", "Base64Encode"}) {
            // Here 1e6 makes these decimal megabytes, although the payload is 1 MiB.
            const double helper = figures.counter(std::string("BM_Helper") + what, "bytes_per_second") / 1e6;
            const double base = figures.counter(std::string("BM_OpenSSL") + what, "bytes_per_second") / 1e6;
            // A pair without two positive rates is left out, which also keeps zero out of the
            // ratio.
            if (helper <= 0 || base <= 0) continue;
            std::printf("%-22s %12.1f %12.1f %8.2f\n", what, helper, base, bench::ratio(helper, base));
        }
        return true;
    });
}
