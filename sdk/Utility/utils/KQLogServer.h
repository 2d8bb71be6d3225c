#pragma once
// Where the messaging client's log lines go: the system log always, the console when the SDK
// configuration asks for it, daily files under Library "TessaVoLog", and on demand a second
// set of files for statistics under "TessaVoLog/Statistic".
//
// The attached loggers form one registry; each logger takes the lines whose flag is in its
// mask. Lines are written synchronously on the caller's thread.
#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "Utility/utils/KQRollingFileSink.h"
#include "platform/Mutex.h"

enum KQLogFlag : unsigned {
    KQLogFlagError = 1,
    KQLogFlagWarning = 2,
    KQLogFlagInfo = 4,
    KQLogFlagDebug = 8,
    KQLogFlagVerbose = 16,
    KQLogFlagStatistic = 32,
};

// Error, warning, info, debug and verbose: the general log.
inline constexpr unsigned KQLogMaskGeneral = 31;
// Only lines that carry the statistics flag.
inline constexpr unsigned KQLogMaskStatistic = 32;

class KQLogServer {
public:
    static std::shared_ptr<KQLogServer> sharedInstance();

    KQLogServer(const KQLogServer&) = delete;
    KQLogServer& operator=(const KQLogServer&) = delete;

    // Removes every logger, then attaches the system log, the console (when enabled) and a
    // new general file logger on Library/"TessaVoLog" (rolled every 86400 s, 3 files kept).
    void startLogger();
    // Detaches the console and the general file logger; the system log stays.
    void stopLogger();
    // Replaces the statistics file logger with a new one on Library/"TessaVoLog/Statistic".
    void startStatisticLogger();
    void stopStatisticLogger();

    // Installs a terminate handler that logs the uncaught exception's reason and the call
    // stack with logException, then aborts.
    void enableUncaughtExceptionHandler();
    // Writes "exception.reason: <reason> \n, *** callStackSymbols: \n<symbols>" to the system
    // log and to stderr.
    void logException(std::string_view reason, const std::vector<std::string>& callStackSymbols);

    std::shared_ptr<KQRollingFileSink> fileLogger() const;
    std::shared_ptr<KQRollingFileSink> statisticLogger() const;

    // Whether startLogger attaches the console logger. The SDK configuration sets it from its
    // enableConsoleLogger.
    static void setConsoleLoggerEnabled(bool enabled);
    static bool consoleLoggerEnabled();

    // Whether KQLogDebug lines (one per message on the send and receive paths) are written at
    // all; off by default, so a burst of messages costs no formatting and no writes.
    static void setDebugLinesEnabled(bool enabled) { debugLines_.store(enabled, std::memory_order_relaxed); }
    static bool debugLinesEnabled() { return debugLines_.load(std::memory_order_relaxed); }

    // The process's one system-log logger and console logger.
    static spdlog::sink_ptr systemLogger();
    static spdlog::sink_ptr consoleLogger();

    // The registry of attached loggers.
    struct AttachedLogger {
        spdlog::sink_ptr logger;
        unsigned mask;
    };
    static std::vector<AttachedLogger> allLoggers();
    static void addLogger(spdlog::sink_ptr logger, unsigned mask);
    static void removeLogger(const spdlog::sink_ptr& logger);
    static void removeAllLoggers();

    // Hands one line to every attached logger whose mask holds the flag.
    static void log(KQLogFlag flag, std::string_view text);
    // "<file>::<method> -- " followed by the printf-style text; what KQLog and
    // KQLogStatistic expand to.
    static void logLine(KQLogFlag flag, std::string_view file, const char* method, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

private:
    KQLogServer() = default;

    static inline std::atomic<bool> debugLines_{false};

    // Orders the starts and stops; taken before the attached loggers' own lock (a leaf).
    mutable platform::Mutex mutex_;
    std::shared_ptr<KQRollingFileSink> fileLogger_ GUARDED_BY(mutex_);
    std::shared_ptr<KQRollingFileSink> statisticLogger_ GUARDED_BY(mutex_);
};
