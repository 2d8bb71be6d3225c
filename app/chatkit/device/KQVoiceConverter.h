#pragma once
// Conversions between the WAV recordings and AMR-NB voice files, and file-type tests.
// Paths are UTF-8; one that is not plain ASCII is refused (a failed conversion, a negative
// test). Any thread.
#include <string>

class KQVoiceConverter {
public:
    // 0 when at least one frame was written, 1 otherwise.
    static int wavToAmr(const std::string& wavPath, const std::string& amrSavePath);
    static int amrToWav(const std::string& amrPath, const std::string& wavSavePath);
    // 1 when the file starts with "#!AMR\n", else 0 (also when it cannot be opened).
    static int isAMRFile(const std::string& path);
    // 1 when the file starts with "ID3", else 0 (also when it cannot be opened).
    static int isMP3File(const std::string& path);
};
