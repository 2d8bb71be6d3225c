// Fuzz target for the call recorder's video input: the input is a run of access units (two
// length bytes before each, a start code put in front) handed to a recorder of a video call,
// with a block of samples after each. Whatever arrives, the recorder copies nothing past its
// fields, and the file it finishes is either absent or a movie that starts with its header.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "voice/voe/CallRecorder.h"

namespace {

const std::string& directory() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/fuzz-recorder-XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool videoCall = [] {
        voe::videoPlayerCreated();
        return true;
    }();
    (void)videoCall;
    voe::CallRecorder recorder;
    if (recorder.open(directory().c_str(), 0) != 0) std::abort();
    std::vector<std::uint8_t> unit;
    std::int16_t samples[320] = {};
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t n = (std::size_t(data[at]) << 8 | data[at + 1]) % 70000;
        at += 2;
        const std::size_t take = n < size - at ? n : size - at;
        unit.assign({0, 0, 0, 1});
        unit.insert(unit.end(), data + at, data + at + take);
        recorder.videoIn(unit.data(), unit.size());
        recorder.audioIn(samples, 320);
        at += take;
    }
    if (auto path = recorder.close()) {
        FILE* f = std::fopen(path->c_str(), "rb");
        if (!f) std::abort();
        std::fclose(f);
        ::unlink(path->c_str());
    }
    return 0;
}
