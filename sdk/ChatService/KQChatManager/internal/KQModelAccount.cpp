#include "ChatService/KQChatManager/internal/KQModelAccount.h"

#include <mutex>

namespace {
std::mutex& sourceLock() {
    static std::mutex lock;
    return lock;
}
std::function<std::string()>& sourceSlot() {
    static std::function<std::string()> source;
    return source;
}
}  // namespace

std::string KQModelSignedInAccount() {
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> guard(sourceLock());
        source = sourceSlot();
    }
    return source ? source() : std::string();
}

void KQModelSetSignedInAccountSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> guard(sourceLock());
    sourceSlot() = std::move(source);
}
