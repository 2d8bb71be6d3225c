// Fuzz target for the reader of the previous client's store: the input is the store file. Every
// load must end (an unreadable stretch is stepped over, never retried in place), and a store
// whose emptiness check met an unreadable record is never removed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "Utility/database/KQOldDBManager.h"
#include "FuzzHome.h"

namespace {

template <class T>
KQOldDBManager::Commit<T> accept() {
    return [](const KQOldDBManager::List<T>&) { return true; };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& home = fuzzhome::home("previous-store");
    (void)home;
    const std::string path = KQOldDBManager::oldDBPath();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto store = KQOldDBManager::sharedInstance();
    store->closeStore();
    if (store->openStore()) {
        store->loadAndDeleteAllGroupsWithAccount("alice", accept<KQGroup>());
        store->loadAndDeleteAllConversationsWithAccount("alice", accept<KQConversation>());
        store->loadAndDeleteAllReceiptReqsWithAccount("alice", accept<KQReceipt>());
        store->loadAndDeleteAllMessagesWithAccount("alice", accept<KQMessage>());
        (void)store->takeReadFailure();
        const bool removed = store->deleteOldDB();
        if (removed && store->takeReadFailure()) {
            std::fprintf(stderr, "a store that did not read whole was removed\n");
            std::abort();
        }
    }
    store->closeStore();
    return 0;
}
