/*
 * Keeps one process-wide list of UI misuse reports behind a mutex, so threads can add, read and
 * clear it at the same time.
 */
#include "platform/ui/Diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/dispatch/RunLoop.h"

namespace ui {

namespace {

std::mutex mutex;
std::vector<Diagnostic>& recorded() {
    static std::vector<Diagnostic> list;
    return list;
}

}  // namespace

std::vector<Diagnostic> diagnostics() {
    std::lock_guard lock(mutex);
    // Copied while the lock is still held, so the caller can walk the result while others add to
    // the list.
    return recorded();
}

void diagnose(std::string kind, std::string text) {
    std::lock_guard lock(mutex);
    recorded().push_back({std::move(kind), std::move(text)});
}

void clearDiagnostics() {
    std::lock_guard lock(mutex);
    recorded().clear();
}

void assertMainThread([[maybe_unused]] const char* where) {
#ifndef NDEBUG
    if (!platform::RunLoop::isMainThread()) {
        std::fprintf(stderr, "ui: %s called off the main thread\n", where);
        std::abort();
    }
#endif
}

}  // namespace ui
