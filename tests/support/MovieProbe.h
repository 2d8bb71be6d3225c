#pragma once
// Reads a recorded movie back with ffprobe and ffmpeg as independent programs: its streams
// (frames counted by decoding them) and its audio decoded to 16 kHz mono samples.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

extern char** environ;

namespace kqtest {

// Runs a program with its standard output into `out`; its exit code, or -1.
inline int runProgram(const std::vector<std::string>& args, const std::string& out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct MovieStream {
    std::string codec;  // ffprobe's codec_name: "h264", "mp3"
    int sampleRate = 0, channels = 0, width = 0, height = 0;
    long frames = 0;  // decoded frames
};

// The file's format name and streams in order; none when ffprobe cannot read it.
struct Movie {
    std::string format;
    std::vector<MovieStream> streams;
};

inline std::optional<Movie> probeMovie(const std::string& path) {
    const std::string out = path + ".probe.json";
    if (runProgram({"ffprobe", "-v", "error", "-count_frames", "-show_format", "-show_streams", "-of", "json", path},
                   out) != 0)
        return std::nullopt;
    const auto json = platform::Value::parse(readText(out), nullptr, false);
    if (json.is_discarded() || !json.contains("streams")) return std::nullopt;
    Movie movie;
    movie.format = json.value("/format/format_name"_json_pointer, std::string());
    for (const auto& s : json["streams"]) {
        MovieStream m;
        m.codec = s.value("codec_name", "");
        m.sampleRate = std::atoi(s.value("sample_rate", "0").c_str());
        m.channels = s.value("channels", 0);
        m.width = s.value("width", 0);
        m.height = s.value("height", 0);
        m.frames = std::atol(s.value("nb_read_frames", "0").c_str());
        movie.streams.push_back(m);
    }
    return movie;
}

// The movie's first audio stream decoded by ffmpeg as 16 kHz mono samples.
inline std::vector<std::int16_t> decodeMovieAudio(const std::string& path) {
    const std::string raw = path + ".s16";
    std::vector<std::int16_t> samples;
    if (runProgram({"ffmpeg", "-y", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar",
                    "16000", raw},
                   path + ".decode.log") != 0)
        return samples;
    const std::string bytes = readText(raw);
    samples.resize(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

}  // namespace kqtest
