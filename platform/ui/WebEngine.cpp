/*
 * Keeps the process-wide page engine and a starter that is used up by the first request for an
 * engine.
 */
#include "platform/ui/WebEngine.h"

#include <mutex>
#include <utility>

namespace ui {
namespace {
std::mutex engineMutex;
std::shared_ptr<WebEngine>& installedEngine() {
    static std::shared_ptr<WebEngine> engine;
    return engine;
}
}  // namespace

std::function<void()>& starter() {
    static std::function<void()> start;
    return start;
}

std::shared_ptr<WebEngine> WebEngine::current() {
    {
        std::lock_guard lock(engineMutex);
        if (installedEngine() || !starter()) return installedEngine();
    }
    // Once: the starter installs an engine or leaves web views without one.
    auto start = std::exchange(starter(), nullptr);
    // Runs without the lock because the starter may call install, which takes the same mutex. The
    // starter was emptied first, so a nested call does not run it again.
    start();
    std::lock_guard lock(engineMutex);
    return installedEngine();
}

void WebEngine::setStarter(std::function<void()> start) {
    std::lock_guard lock(engineMutex);
    starter() = std::move(start);
}

void WebEngine::install(std::shared_ptr<WebEngine> engine) {
    std::lock_guard lock(engineMutex);
    installedEngine() = std::move(engine);
}

}  // namespace ui
