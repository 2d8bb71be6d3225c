/*
 * Writes formatted log lines to a dated file and starts another once that one reaches the rolling
 * period. Reopening, sorting and deletion take a file's creation time from its name, so what
 * fileNameFor writes must stay readable by creationTimeOf. The constructor may go on with the
 * newest file, while a roll in sink_it_ takes a new name; both go through openFile, which closes
 * the old file first and trims the folder last. The open file, its path and its creation time
 * change together under the base sink's mutex.
 */
#include "Utility/utils/KQRollingFileSink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>

#include <spdlog/sinks/base_sink-inl.h>

#include "platform/Clock.h"

namespace fs = std::filesystem;

// The compiled spdlog library holds the base sink for its own mutex types only.
template class spdlog::sinks::base_sink<platform::Mutex>;

namespace {

constexpr const char* kPrefix = "TessaVo ";
constexpr const char* kSuffix = ".log";

double wallNow() { return platform::Clock::current()->secondsSince1970(); }

// "TessaVo 2024-05-15--06-30-00-125.log": UTC, so that names sort by time.
std::string fileNameFor(double seconds) {
    // The fraction is cut, not rounded: 0.9996 s gives 999, so the field never needs a fourth
    // digit and the name is not stamped later than the given time.
    double whole = std::floor(seconds);
    auto millis = static_cast<int>((seconds - whole) * 1000.0);
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%04d-%02d-%02d--%02d-%02d-%02d-%03d%s", kPrefix, tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, kSuffix);
    return buffer;
}

// The creation time a log file's name carries; nullopt for other files.
std::optional<double> creationTimeOf(const std::string& name) {
    std::tm tm{};
    int millis = 0;
    int consumed = 0;
    // %n is not counted among the 7 conversions and is reached only after ".log" has matched. A
    // name ending in ".log.bak" consumes 36 of its 40 characters and is refused; a wrong suffix
    // leaves consumed at 0.
    std::string format = std::string(kPrefix) + "%4d-%2d-%2d--%2d-%2d-%2d-%3d.log%n";
    if (std::sscanf(name.c_str(), format.c_str(), &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &millis, &consumed) != 7 ||
        static_cast<std::size_t>(consumed) != name.size()) {
        return std::nullopt;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC and so undoes gmtime_r; mktime would shift the result by the
    // local time zone.
    return static_cast<double>(timegm(&tm)) + millis / 1000.0;
}

}  // namespace

KQRollingFileSink::KQRollingFileSink(std::string directory, double rollingFrequency,
                                     std::size_t maximumNumberOfLogFiles)
    : directory_(std::move(directory)),
      rollingFrequency_(rollingFrequency),
      maximumNumberOfLogFiles_(std::max<std::size_t>(maximumNumberOfLogFiles, 1)) {
    platform::MutexLock lock(mutex_);
    openFile(wallNow(), true);
}

KQRollingFileSink::~KQRollingFileSink() {
    platform::MutexLock lock(mutex_);
    closeFile();
}

std::string KQRollingFileSink::currentLogFilePath() {
    platform::MutexLock lock(mutex_);
    return filePath_;
}

void KQRollingFileSink::closeFile() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    filePath_.clear();
}

std::vector<std::string> KQRollingFileSink::sortedLogFilePaths() const {
    std::vector<std::pair<double, std::string>> files;
    std::error_code ec;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (auto created = creationTimeOf(it->path().filename().string())) {
            files.emplace_back(*created, it->path().string());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> paths;
    for (auto& [created, path] : files) paths.push_back(std::move(path));
    return paths;
}

void KQRollingFileSink::openFile(double now, bool reuseNewest) {
    closeFile();
    std::error_code ec;
    fs::create_directories(directory_, ec);
    std::string path;
    double created = now;
    if (reuseNewest) {
        auto existing = sortedLogFilePaths();
        if (!existing.empty()) {
            auto newest = creationTimeOf(fs::path(existing.back()).filename().string());
            // A file stamped later than now, as after the clock was set back, is not reused.
            if (newest && now - *newest < rollingFrequency_ && now >= *newest) {
                path = existing.back();
                // The age counts from the first creation: with a period of 86400 s, a file
                // reopened at 80000 s rolls 6400 s later.
                created = *newest;
            }
        }
    }
    if (path.empty()) path = (fs::path(directory_) / fileNameFor(now)).string();
    file_ = std::fopen(path.c_str(), "ab");
    if (file_) {
        filePath_ = path;
        fileCreated_ = created;
    } else {
        fileCreated_ = now;  // the folder cannot be written: lines are dropped until the next roll
    }
    deleteOldLogFiles();
}

void KQRollingFileSink::deleteOldLogFiles() {
    auto files = sortedLogFilePaths();
    const std::string& current = filePath_;
    // With 5 files and a limit of 3 the excess is 2, and the two oldest go, passing over the
    // current one. A failed removal still uses up its turn, so no newer file is deleted in its
    // place.
    std::size_t excess = files.size() > maximumNumberOfLogFiles_ ? files.size() - maximumNumberOfLogFiles_ : 0;
    for (const auto& path : files) {
        if (excess == 0) break;
        if (path == current) continue;
        std::error_code ec;
        fs::remove(path, ec);
        --excess;
    }
}

void KQRollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    double now = wallNow();
    if (now - fileCreated_ >= rollingFrequency_) openFile(now, false);
    if (!file_) return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // Lines are written through at once; a failed write (full disk) is dropped.
    std::fwrite(formatted.data(), 1, formatted.size(), file_);
    std::fflush(file_);
}

void KQRollingFileSink::flush_() {
    if (file_) std::fflush(file_);
}
