/*
 * Parks messages whose group is not in memory until a single fetch of that group ends. hold()
 * files a message and gives the first caller the fetcher and the current generation; that caller
 * passes the generation back to release() to collect the messages.
 */
#include "ChatService/KQChatManager/internal/KQHeldGroupMessages.h"

KQHeldGroupMessages::Hold KQHeldGroupMessages::hold(const std::string& groupId, const XMPPChatdataPtr& chatdata) {
    platform::MutexLock lock(lock_);
    Hold hold;
    // The result keeps held false here and the message is not stored, so it stays with the caller.
    if (groupId.empty() || unknownGroupIds_.contains(groupId)) return hold;
    auto& waiting = held_[groupId];
    waiting.push_back(chatdata);
    hold.held = true;
    // The first message makes the size 1 and starts the fetch; a second makes it 2 and only waits.
    hold.fetch = waiting.size() == 1;
    hold.generation = generation_;
    if (hold.fetch) hold.fetcher = fetcher_;
    return hold;
}

std::optional<std::vector<KQHeldGroupMessages::XMPPChatdataPtr>> KQHeldGroupMessages::release(const std::string& groupId, bool found,
                                                                         std::uint64_t generation) {
    platform::MutexLock lock(lock_);
    // Signed off meanwhile: what was held is gone, and so is what the fetch learnt.
    if (generation != generation_) return std::nullopt;
    std::vector<XMPPChatdataPtr> released;
    if (auto it = held_.find(groupId); it != held_.end()) {
        released = std::move(it->second);
        held_.erase(it);
    }
    if (!found) unknownGroupIds_.insert(groupId);
    return released;
}

bool KQHeldGroupMessages::holds(const std::string& groupId) const {
    platform::MutexLock lock(lock_);
    return held_.contains(groupId);
}

void KQHeldGroupMessages::clear() {
    platform::MutexLock lock(lock_);
    held_.clear();
    unknownGroupIds_.clear();
    ++generation_;
}

// Unlike clear(), this keeps unknownGroupIds_, so ids already found unknown are still refused by
// hold().
std::vector<KQHeldGroupMessages::XMPPChatdataPtr> KQHeldGroupMessages::takeAll() {
    platform::MutexLock lock(lock_);
    std::vector<XMPPChatdataPtr> all;
    for (auto& [id, waiting] : held_) all.insert(all.end(), waiting.begin(), waiting.end());
    held_.clear();
    ++generation_;
    return all;
}

void KQHeldGroupMessages::setFetcher(Fetcher fetcher) {
    platform::MutexLock lock(lock_);
    fetcher_ = std::move(fetcher);
}
