#pragma once
// Test tones for the call audio stand-ins: a 16 kHz mono sine written as a WAV file, and the
// power of one frequency in recorded samples (Goertzel), per sample.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/WaveFile.h"

namespace kqtest {

// "<folder>/tone-<hz>.wav": `seconds` of a sine at `hz`; empty when it cannot be written.
inline std::string writeTone(const std::string& folder, double hz, double seconds) {
    platform::WaveAudio tone;
    tone.sampleRate = 16000;
    tone.channels = 1;
    for (int i = 0; i < int(seconds * 16000); ++i)
        tone.samples.push_back(static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * hz * i / 16000)));
    const auto path = folder + "/tone-" + std::to_string(int(hz)) + ".wav";
    return platform::WaveFile::write(path, tone) ? path : std::string();
}

inline double powerAt(const std::vector<std::int16_t>& s, double hz) {
    const double w = 2 * M_PI * hz / 16000, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (auto x : s) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(s.size() ? s.size() : 1);
}

}  // namespace kqtest
