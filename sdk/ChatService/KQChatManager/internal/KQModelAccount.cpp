#include "ChatService/KQChatManager/internal/KQModelAccount.h"

#include "platform/Mutex.h"

namespace {
// Where the signed-in account's name comes from.
struct AccountSource {
    platform::Mutex lock;
    std::function<std::string()> source GUARDED_BY(lock);
};
AccountSource& accountSource() {
    static auto* slot = new AccountSource;  // never destroyed: read by models freed at exit
    return *slot;
}
}  // namespace

std::string KQModelSignedInAccount() {
    std::function<std::string()> source;
    {
        auto& slot = accountSource();
        platform::MutexLock guard(slot.lock);
        source = slot.source;
    }
    return source ? source() : std::string();
}

void KQModelSetSignedInAccountSource(std::function<std::string()> source) {
    auto& slot = accountSource();
    platform::MutexLock guard(slot.lock);
    slot.source = std::move(source);
}
