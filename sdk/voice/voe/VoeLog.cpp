/*
 * Formats log lines and hands them to one process-wide writer that can be replaced at run time.
 * Both functions reach the writer through a lock-guarded shared pointer; a logging call keeps its
 * own reference, so a writer replaced meanwhile lives until that call ends.
 */
#include "voice/voe/VoeLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "platform/Mutex.h"

namespace voe {

namespace {

platform::Mutex gWriterMutex;
std::shared_ptr<std::function<void(const std::string&)>> gWriter GUARDED_BY(gWriterMutex);

}  // namespace

void setVoeLogWriter(std::function<void(const std::string&)> writer) {
    auto next = writer ? std::make_shared<std::function<void(const std::string&)>>(std::move(writer)) : nullptr;
    platform::MutexLock lock(gWriterMutex);
    gWriter = std::move(next);
}

void voeLog(const char* format, ...) {
    std::shared_ptr<std::function<void(const std::string&)>> writer;
    {
        platform::MutexLock lock(gWriterMutex);
        writer = gWriter;
    }
    if (!writer) return;
    // Longer lines are cut to 1023 characters plus the terminating NUL.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    (*writer)(text);
}

}  // namespace voe
