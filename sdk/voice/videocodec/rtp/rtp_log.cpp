/*
 * Formats a log line, puts the local time with milliseconds and the level before it, and passes it
 * to the voice log.
 */
#include "voice/videocodec/rtp/rtp_log.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "voice/voe/VoeLog.h"

namespace video {

void rtp_log(int level, const char* format, ...) {
    if (level < 1 || level > 3) return;
    // Longer text is cut to 899 characters; nothing overflows.
    char text[900];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char clock[32];
    std::strftime(clock, sizeof clock, "%X", &local);
    voe::voeLog("%s.%03ld-rtp-%d: %s", clock, static_cast<long>(now.tv_usec / 1000), level, text);
}

}  // namespace video
