#pragma once
// The chat manager's ordered outbox: per conversation (a lane), the records of the sends not
// yet settled, in the order the member sent them. A record is written only once every earlier
// one of its lane has been written on the current connection; a record written on a connection
// that has since ended is written again, before any later one of its lane. Lanes do not wait
// for each other.
//
// A send takes its place when it starts (enter), hands its record over once it has one
// (ready), and leaves when it ends (leave), whatever the outcome: an entry without a record
// holds the later ones of its lane back until it is ready or gone.
//
// Owner: the lane table sits behind lanesLock_, each lane's entries behind the lane's mutex,
// taken in that order. Records are written under their lane's mutex, so the writes of one lane
// are one at a time and in order; the hooks must not call back into the outbox.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/Mutex.h"

class KQSendOutbox {
public:
    struct Hooks {
        // The current connection's number (0 while none); later connections have greater ones.
        std::function<std::uint64_t()> connection;
        // A record answered or given up, not to be written again.
        std::function<bool(const std::string& chatId)> settled;
    };
    struct Ticket {
        std::string lane;
        std::uint64_t number = 0;
    };

    explicit KQSendOutbox(Hooks hooks);
    KQSendOutbox(const KQSendOutbox&) = delete;
    KQSendOutbox& operator=(const KQSendOutbox&) = delete;

    // A place at the end of the lane.
    Ticket enter(const std::string& lane) EXCLUDES(lanesLock_);
    // Writes a record on the current connection; false when it could not.
    using Write = std::function<bool()>;
    // The ticket's record (its id, how to write it); then writes what the lane can.
    void ready(const Ticket& ticket, std::string chatId, Write write) EXCLUDES(lanesLock_);
    // The send ended; then writes what the lane can.
    void leave(const Ticket& ticket) EXCLUDES(lanesLock_);
    // Writes, from the head of the lane, every unsettled record not written on the current
    // connection, up to the first entry without a record or a write that fails.
    void drain(const std::string& lane) EXCLUDES(lanesLock_);
    void drainAll() EXCLUDES(lanesLock_);
    // The number of entries in the lane.
    std::size_t size(const std::string& lane) const EXCLUDES(lanesLock_);

private:
    struct Entry {
        std::string chatId;
        Write write;                  // none until ready
        std::uint64_t writtenOn = 0;  // the connection it was last written on
    };
    struct Lane {
        platform::Mutex mutex;
        std::map<std::uint64_t, Entry> entries GUARDED_BY(mutex);
        // Every entry up to `mark` is settled or written on `markConnection`: on that
        // connection a drain goes on after it instead of walking the lane from its head.
        std::uint64_t mark GUARDED_BY(mutex) = 0;
        std::uint64_t markConnection GUARDED_BY(mutex) = 0;
    };
    std::shared_ptr<Lane> lane(const std::string& name) const EXCLUDES(lanesLock_);
    void drain(Lane& lane);

    const Hooks hooks_;
    mutable platform::Mutex lanesLock_;
    std::map<std::string, std::shared_ptr<Lane>> lanes_ GUARDED_BY(lanesLock_);
    std::uint64_t nextNumber_ GUARDED_BY(lanesLock_) = 0;
};
