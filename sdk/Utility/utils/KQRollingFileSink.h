#pragma once
// A log-file sink that starts a new file every `rollingFrequency` seconds of the one clock's
// wall time and keeps at most `maximumNumberOfLogFiles` files (the current one included),
// deleting the oldest. Files are named "TessaVo <UTC creation time>.log"; a new sink goes on
// writing the newest file of its folder while that file is younger than the rolling period.
#include <cstdio>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "platform/Mutex.h"

class KQRollingFileSink final : public spdlog::sinks::base_sink<platform::Mutex> {
public:
    KQRollingFileSink(std::string directory, double rollingFrequency, std::size_t maximumNumberOfLogFiles);
    ~KQRollingFileSink() override;

    const std::string& logsDirectory() const { return directory_; }
    double rollingFrequency() const { return rollingFrequency_; }
    std::size_t maximumNumberOfLogFiles() const { return maximumNumberOfLogFiles_; }

    // The file being written ("" when it could not be opened).
    std::string currentLogFilePath();
    // The log files of the folder, oldest first.
    std::vector<std::string> sortedLogFilePaths() const;

protected:
    // The base sink calls these with its mutex held.
    void sink_it_(const spdlog::details::log_msg& msg) override REQUIRES(mutex_);
    void flush_() override REQUIRES(mutex_);

private:
    // Opens the newest file when it is young enough, else a new one; then deletes the
    // oldest files beyond the limit. Called with the sink's mutex held.
    void openFile(double now, bool reuseNewest) REQUIRES(mutex_);
    void closeFile() REQUIRES(mutex_);
    void deleteOldLogFiles() REQUIRES(mutex_);

    std::string directory_;
    double rollingFrequency_;
    std::size_t maximumNumberOfLogFiles_;
    std::FILE* file_ GUARDED_BY(mutex_) = nullptr;
    std::string filePath_ GUARDED_BY(mutex_);
    double fileCreated_ GUARDED_BY(mutex_) = 0;
};
