#pragma once
// The chat manager's conversations in memory, by chatter. Owner: lock_, taken only inside this
// class; nothing is called out of it while held (the database and the events are the
// caller's, before or after).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class KQConversation;

class KQConversationTable {
public:
    using ConversationPtr = std::shared_ptr<KQConversation>;
    using List = std::vector<ConversationPtr>;

    List list() const EXCLUDES(lock_);
    ConversationPtr find(const std::string& chatter) const EXCLUDES(lock_);
    bool contains(const std::string& chatter) const EXCLUDES(lock_);

    // Files the conversation under the chatter unless it has one already.
    struct Filed {
        ConversationPtr kept;  // the one in the table afterwards
        bool inserted = false;
        List list;  // the table afterwards, when inserted
    };
    Filed file(const std::string& chatter, const ConversationPtr& conversation) EXCLUDES(lock_);
    // The table becomes exactly these conversations (those without a chatter skipped).
    List replaceAll(const List& conversations) EXCLUDES(lock_);
    // Removes the chatters' conversations: those removed, and the table afterwards.
    struct Removed {
        List removed;
        List remaining;
    };
    Removed remove(const std::vector<std::string>& chatters) EXCLUDES(lock_);
    void clear() EXCLUDES(lock_);

private:
    List listLocked() const REQUIRES(lock_);

    mutable platform::Mutex lock_;
    std::map<std::string, ConversationPtr> conversations_ GUARDED_BY(lock_);
};
