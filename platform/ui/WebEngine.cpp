#include "platform/ui/WebEngine.h"

#include <mutex>

namespace ui {
namespace {
std::mutex engineMutex;
std::shared_ptr<WebEngine>& installedEngine() {
    static std::shared_ptr<WebEngine> engine;
    return engine;
}
}  // namespace

std::shared_ptr<WebEngine> WebEngine::current() {
    std::lock_guard lock(engineMutex);
    return installedEngine();
}

void WebEngine::install(std::shared_ptr<WebEngine> engine) {
    std::lock_guard lock(engineMutex);
    installedEngine() = std::move(engine);
}

}  // namespace ui
