/*
 * Keeps the sends of a conversation in order by numbering them on entry and writing their records
 * from the lowest number up. A send calls enter, then ready, then leave; the last two finish by
 * draining the lane, since either may unblock later entries. Connection numbers, kept per entry
 * and per lane, tell what must be written again after a reconnect.
 */
#include "ChatService/KQChatManager/internal/KQSendOutbox.h"

KQSendOutbox::KQSendOutbox(Hooks hooks) : hooks_(std::move(hooks)) {}

KQSendOutbox::Ticket KQSendOutbox::enter(const std::string& name) {
    platform::MutexLock lock(lanesLock_);
    auto& slot = lanes_[name];
    if (!slot) slot = std::make_shared<Lane>();
    // Numbers rise across all lanes and start at 1, so the map's key order is the order of entry.
    const Ticket ticket{name, ++nextNumber_};
    // Taken while the table is still locked; otherwise leave could remove the still empty lane
    // before this entry is in it.
    platform::MutexLock laneLock(slot->mutex);
    slot->entries.emplace(ticket.number, Entry{});
    return ticket;
}

std::shared_ptr<KQSendOutbox::Lane> KQSendOutbox::lane(const std::string& name) const {
    platform::MutexLock lock(lanesLock_);
    auto it = lanes_.find(name);
    return it == lanes_.end() ? nullptr : it->second;
}

void KQSendOutbox::ready(const Ticket& ticket, std::string chatId, Write write) {
    auto found = lane(ticket.lane);
    if (!found) return;
    {
        platform::MutexLock lock(found->mutex);
        auto it = found->entries.find(ticket.number);
        // The send has already left; its record is dropped.
        if (it == found->entries.end()) return;
        it->second.chatId = std::move(chatId);
        it->second.write = std::move(write);
    }
    drain(*found);
}

void KQSendOutbox::leave(const Ticket& ticket) {
    std::shared_ptr<Lane> found;
    {
        platform::MutexLock lock(lanesLock_);
        auto it = lanes_.find(ticket.lane);
        if (it == lanes_.end()) return;
        found = it->second;
        platform::MutexLock laneLock(found->mutex);
        found->entries.erase(ticket.number);
        // An empty lane goes; its next send opens a new one.
        if (found->entries.empty()) {
            lanes_.erase(it);
            return;
        }
    }
    // The entry may have held the later ones back.
    drain(*found);
}

void KQSendOutbox::drain(const std::string& name) {
    if (auto found = lane(name)) drain(*found);
}

void KQSendOutbox::drainAll() {
    std::map<std::string, std::shared_ptr<Lane>> lanes;
    {
        platform::MutexLock lock(lanesLock_);
        // Copying the pointers lets the table lock go before any record is written.
        lanes = lanes_;
    }
    for (auto& [name, found] : lanes) drain(*found);
}

std::size_t KQSendOutbox::size(const std::string& name) const {
    auto found = lane(name);
    if (!found) return 0;
    platform::MutexLock lock(found->mutex);
    return found->entries.size();
}

void KQSendOutbox::drain(Lane& lane) {
    platform::MutexLock lock(lane.mutex);
    const std::uint64_t connection = hooks_.connection();
    if (connection == 0) return;
    // With mark 5 set on connection 2, a drain on connection 2 resumes at the first number above
    // 5, while one on connection 3 starts from the head.
    auto it = lane.markConnection == connection ? lane.entries.upper_bound(lane.mark) : lane.entries.begin();
    for (; it != lane.entries.end(); ++it) {
        Entry& entry = it->second;
        if (!entry.write) return;
        if (!hooks_.settled(entry.chatId) && entry.writtenOn != connection) {
            // A connection that changed meanwhile gets the lane from its head at its own drain.
            if (hooks_.connection() != connection || !entry.write()) return;
            entry.writtenOn = connection;
        }
        // Moves only past settled or written entries, so after a failed write the next drain tries
        // that same entry again.
        lane.mark = it->first;
        lane.markConnection = connection;
    }
}
