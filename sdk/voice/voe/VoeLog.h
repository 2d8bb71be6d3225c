#pragma once
// The voice engine's log: printf-style lines to a writer the process installs (none: dropped).
// Threads: any; the writer is called without a lock held.
#include <functional>
#include <string>

namespace voe {

void setVoeLogWriter(std::function<void(const std::string&)> writer);
void voeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace voe
