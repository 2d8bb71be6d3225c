/*
 * Wraps the file codec behind path checks and turns its frame counts into 0 for success and 1 for
 * failure. Both conversions and both type tests pass their paths through isAsciiPath before a file
 * is touched.
 */
#include "chatkit/device/KQVoiceConverter.h"

#include <cstdio>
#include <cstring>

#include "chatkit/device/AmrFileCodec.h"

namespace {

bool isAsciiPath(const std::string& path) {
    // A zero byte is refused as well, since c_str() would end the path there.
    for (const unsigned char c : path)
        if (c == 0 || c >= 0x80) return false;
    return !path.empty();
}

bool startsWith(const std::string& path, const char* prefix) {
    if (!isAsciiPath(path)) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const std::size_t n = std::strlen(prefix);
    // Holds at most 8 bytes, so a prefix must not be longer; a file shorter than the prefix fails
    // the fread count.
    char head[8] = {};
    const bool same = std::fread(head, 1, n, f) == n && std::memcmp(head, prefix, n) == 0;
    std::fclose(f);
    return same;
}

}  // namespace

int KQVoiceConverter::wavToAmr(const std::string& wavPath, const std::string& amrSavePath) {
    if (!isAsciiPath(wavPath) || !isAsciiPath(amrSavePath)) return 1;
    return wavFileToAmrFile(wavPath.c_str(), amrSavePath.c_str()) > 0 ? 0 : 1;
}

int KQVoiceConverter::amrToWav(const std::string& amrPath, const std::string& wavSavePath) {
    if (!isAsciiPath(amrPath) || !isAsciiPath(wavSavePath)) return 1;
    return amrFileToWavFile(amrPath.c_str(), wavSavePath.c_str()) > 0 ? 0 : 1;
}

int KQVoiceConverter::isAMRFile(const std::string& path) { return startsWith(path, kAmrMagic) ? 1 : 0; }

int KQVoiceConverter::isMP3File(const std::string& path) { return startsWith(path, "ID3") ? 1 : 0; }
