/*
 * Sends log lines to a set of spdlog sinks, each with a mask of the flags it takes. The set lives
 * in one process-wide registry as an immutable list: changes build a new list and swap it in under
 * the lock, while log and logLine take a snapshot and write without holding it. The start and stop
 * methods attach and detach the system, console and rolling file sinks, and mutex_ guards the file
 * sink members. An uncaught exception goes straight to the system log and stderr, past the
 * registry.
 */
#include "Utility/utils/KQLogServer.h"

#include <execinfo.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>

#include "platform/Clock.h"
#include "platform/foundation/Home.h"
#include "platform/NeverDestroyed.h"

namespace {

constexpr double kRollingFrequency = 86'400;  // 24 h
constexpr std::size_t kMaximumNumberOfLogFiles = 3;
constexpr const char* kLogDirectory = "TessaVoLog";
constexpr const char* kStatisticDirectory = "TessaVoLog/Statistic";
constexpr const char* kLinePattern = "%Y-%m-%d %H:%M:%S.%e [%t] %v";

using Loggers = std::vector<KQLogServer::AttachedLogger>;

// The attached loggers. Writers take a snapshot and log outside the lock.
struct Registry {
    platform::Mutex mutex;
    // Never null and never edited in place: a writer's snapshot stays intact, and keeps its sinks
    // alive, while the list is replaced.
    std::shared_ptr<const Loggers> loggers GUARDED_BY(mutex) = std::make_shared<const Loggers>();
    bool consoleEnabled GUARDED_BY(mutex) = false;
};

Registry& registry() {
    static platform::NeverDestroyed<Registry> r;  // threads may log during exit
    return *r;
}

std::shared_ptr<const Loggers> snapshot() {
    auto& r = registry();
    platform::MutexLock lock(r.mutex);
    return r.loggers;
}

spdlog::level::level_enum levelFor(KQLogFlag flag) {
    switch (flag) {
        case KQLogFlagError: return spdlog::level::err;
        case KQLogFlagWarning: return spdlog::level::warn;
        case KQLogFlagDebug: return spdlog::level::debug;
        case KQLogFlagVerbose: return spdlog::level::trace;
        case KQLogFlagInfo:
        case KQLogFlagStatistic: break;
    }
    // Info and statistic lines both end here; spdlog has no level for statistics, so only the mask
    // keeps the two apart.
    return spdlog::level::info;
}

spdlog::details::log_msg makeMessage(spdlog::level::level_enum level, std::string_view text) {
    // The message only refers to the text, so the text has to outlive each delivery of it.
    spdlog::details::log_msg msg(spdlog::source_loc{}, "TessaVo", level,
                                 spdlog::string_view_t(text.data(), text.size()));
    // Stamped with the one clock, so that file lines agree with the rolling.
    std::chrono::duration<double> since1970(platform::Clock::current()->secondsSince1970());
    msg.time = spdlog::log_clock::time_point(
        std::chrono::duration_cast<spdlog::log_clock::duration>(since1970));
    return msg;
}

void deliver(const spdlog::sink_ptr& logger, const spdlog::details::log_msg& msg) {
    try {
        logger->log(msg);
    } catch (...) {
        // A failing logger must not take the caller down.
    }
}

std::shared_ptr<KQRollingFileSink> makeFileLogger(const char* subdirectory) {
    namespace fs = std::filesystem;
    std::string directory = (fs::path(platform::Home::libraryPath()) / subdirectory).string();
    auto logger = std::make_shared<KQRollingFileSink>(directory, kRollingFrequency, kMaximumNumberOfLogFiles);
    logger->set_pattern(kLinePattern);
    return logger;
}

std::vector<std::string> callStackSymbols() {
    void* frames[128];
    int count = backtrace(frames, 128);
    std::vector<std::string> symbols;
    // The array and its strings are one allocation, so a single free releases them; when it fails,
    // each frame shows as "?" and the count is kept.
    char** names = backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) symbols.emplace_back(names ? names[i] : "?");
    std::free(names);
    return symbols;
}

[[noreturn]] void uncaughtExceptionHandler() {
    std::string reason = "terminate called without an active exception";
    if (auto exception = std::current_exception()) {
        try {
            // Rethrowing gives access to the type and message of an exception held only as an
            // exception_ptr.
            std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            reason = "exception of unknown type";
        }
    }
    KQLogServer::sharedInstance()->logException(reason, callStackSymbols());
    std::abort();
}

}  // namespace

std::shared_ptr<KQLogServer> KQLogServer::sharedInstance() {
    // Made once, under the static-initialisation lock.
    static platform::NeverDestroyed<std::shared_ptr<KQLogServer>> instance(new KQLogServer);
    return *instance;
}

void KQLogServer::startLogger() {
    platform::MutexLock lock(mutex_);
    // This also detaches the statistics logger and loggers added by hand, so those are to be
    // attached after this call. The lock order is mutex_ first, then the registry's mutex; code
    // holding the latter must not ask for mutex_.
    removeAllLoggers();
    addLogger(systemLogger(), KQLogMaskGeneral);
    if (consoleLoggerEnabled()) addLogger(consoleLogger(), KQLogMaskGeneral);
    fileLogger_ = makeFileLogger(kLogDirectory);
    addLogger(fileLogger_, KQLogMaskGeneral);
}

void KQLogServer::stopLogger() {
    platform::MutexLock lock(mutex_);
    // Removing a sink that is not attached changes nothing, so the console flag needs no check.
    // The system logger stays attached.
    removeLogger(consoleLogger());
    if (fileLogger_) {
        removeLogger(fileLogger_);
        fileLogger_.reset();
    }
}

void KQLogServer::startStatisticLogger() {
    platform::MutexLock lock(mutex_);
    // Without this, a second start would leave the former sink attached, and each statistic line
    // would be written twice.
    if (statisticLogger_) removeLogger(statisticLogger_);
    statisticLogger_ = makeFileLogger(kStatisticDirectory);
    addLogger(statisticLogger_, KQLogMaskStatistic);
}

void KQLogServer::stopStatisticLogger() {
    platform::MutexLock lock(mutex_);
    if (statisticLogger_) {
        removeLogger(statisticLogger_);
        statisticLogger_.reset();
    }
}

void KQLogServer::enableUncaughtExceptionHandler() { std::set_terminate(uncaughtExceptionHandler); }

void KQLogServer::logException(std::string_view reason, const std::vector<std::string>& callStackSymbols) {
    std::string text = "exception.reason: ";
    text.append(reason);
    text += " \n, *** callStackSymbols: \n";
    for (std::size_t i = 0; i < callStackSymbols.size(); ++i) {
        if (i > 0) text += '\n';
        text += callStackSymbols[i];
    }
    // Delivered directly, so the report goes out even when no logger is attached.
    deliver(systemLogger(), makeMessage(spdlog::level::err, text));
    std::fprintf(stderr, "%s\n", text.c_str());
    // The terminate handler aborts next, which need not flush open streams.
    std::fflush(stderr);
}

std::shared_ptr<KQRollingFileSink> KQLogServer::fileLogger() const {
    platform::MutexLock lock(mutex_);
    return fileLogger_;
}

std::shared_ptr<KQRollingFileSink> KQLogServer::statisticLogger() const {
    platform::MutexLock lock(mutex_);
    return statisticLogger_;
}

void KQLogServer::setConsoleLoggerEnabled(bool enabled) {
    auto& r = registry();
    platform::MutexLock lock(r.mutex);
    // Only the flag changes; startLogger reads it, so loggers already attached stay as they are
    // until the next start.
    r.consoleEnabled = enabled;
}

bool KQLogServer::consoleLoggerEnabled() {
    auto& r = registry();
    platform::MutexLock lock(r.mutex);
    return r.consoleEnabled;
}

// The last constructor argument turns spdlog's formatting off, so syslog gets the bare text. The
// pointer is never freed, which keeps the sink usable while static objects are destroyed.
spdlog::sink_ptr KQLogServer::systemLogger() {
    // One per process: openlog/closelog are process-wide.
    static auto* logger = new spdlog::sink_ptr(
        std::make_shared<spdlog::sinks::syslog_sink_mt>("TessaVo", LOG_PID, LOG_USER, false));
    return *logger;
}

spdlog::sink_ptr KQLogServer::consoleLogger() {
    static auto* logger = [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        sink->set_pattern(kLinePattern);
        return new spdlog::sink_ptr(std::move(sink));
    }();
    return *logger;
}

std::vector<KQLogServer::AttachedLogger> KQLogServer::allLoggers() { return *snapshot(); }

void KQLogServer::addLogger(spdlog::sink_ptr logger, unsigned mask) {
    if (!logger) return;
    auto& r = registry();
    platform::MutexLock lock(r.mutex);
    auto next = std::make_shared<Loggers>(*r.loggers);
    auto same = std::find_if(next->begin(), next->end(), [&](const AttachedLogger& a) { return a.logger == logger; });
    // A sink listed twice would print each line twice, so adding it again just replaces its mask.
    if (same != next->end()) {
        same->mask = mask;
    } else {
        next->push_back({std::move(logger), mask});
    }
    r.loggers = std::move(next);
}

void KQLogServer::removeLogger(const spdlog::sink_ptr& logger) {
    auto& r = registry();
    platform::MutexLock lock(r.mutex);
    auto next = std::make_shared<Loggers>(*r.loggers);
    std::erase_if(*next, [&](const AttachedLogger& a) { return a.logger == logger; });
    r.loggers = std::move(next);
}

void KQLogServer::removeAllLoggers() {
    auto& r = registry();
    platform::MutexLock lock(r.mutex);
    r.loggers = std::make_shared<const Loggers>();
}

void KQLogServer::log(KQLogFlag flag, std::string_view text) {
    auto loggers = snapshot();
    if (loggers->empty()) return;
    // One message serves all sinks, so they show the same time.
    auto msg = makeMessage(levelFor(flag), text);
    for (const auto& attached : *loggers) {
        if (attached.mask & flag) deliver(attached.logger, msg);
    }
}

void KQLogServer::logLine(KQLogFlag flag, std::string_view file, const char* method, const char* format, ...) {
    auto loggers = snapshot();
    // Asked before any formatting, so a line nobody takes costs a snapshot and no string work.
    if (std::none_of(loggers->begin(), loggers->end(), [&](const AttachedLogger& a) { return a.mask & flag; })) {
        return;
    }
    std::string line;
    line.append(file);
    line += "::";
    line += method ? method : "";
    line += " -- ";
    va_list args;
    va_start(args, format);
    va_list copy;
    // vsnprintf uses up its va_list, and the arguments are needed twice: first to measure, then to
    // write.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        std::size_t start = line.size();
        // vsnprintf also writes a closing zero: "send %s" with "m1" measures 7, gets 8 bytes and
        // is cut back to 7. With length 0 or an error, only the prefix is logged.
        line.resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(line.data() + start, static_cast<std::size_t>(length) + 1, format, args);
        line.resize(start + static_cast<std::size_t>(length));
    }
    va_end(args);
    log(flag, line);
}
