#include "Utility/IMCommon/XMPPManager/XMPPReceivedOrder.h"

#include <algorithm>

#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceipt.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceivedChat.h"

bool XMPPReceivedOrder::isDuplicate(const XMPPMessage& message) {
    // Keyed on the sender too: two senders may well pick the same id.
    std::string sender = XMPPDuplicateSenderOfMessage(message);
    const auto id = message.attributeStringValueForName("id");
    platform::MutexLock lock(mutex_);
    if (id) {
        const auto key = std::make_pair(sender, *id);
        if (std::find(lastMessages_.begin(), lastMessages_.end(), key) != lastMessages_.end()) return true;
    }
    if (lastMessages_.size() >= kLastMessagesCount) lastMessages_.pop_front();
    if (id) lastMessages_.emplace_back(std::move(sender), *id);
    return false;
}

namespace {

// The two bare JIDs of a one-to-one conversation, as the stanza names them. Either side may be
// this user (a message from another device of theirs); an anonymous chatter is the sender's
// full JID.
std::pair<std::string, std::string> conversationOf(const XMPPMessage& message) {
    const auto from = message.attributeStringValueForName("from").value_or("");
    std::string sender = isAnonymousChat(message) ? from : XMPPReceiptBareJid(from);
    return {std::move(sender), XMPPReceiptBareJid(message.attributeStringValueForName("to"))};
}

}  // namespace

std::int64_t XMPPReceivedOrder::chatTime(const XMPPMessage& message, std::int64_t time, bool afterLive) {
    std::string conversation;
    std::optional<std::int64_t> stored;
    if (afterLive) {
        const auto [sender, receiver] = conversationOf(message);
        // The pair, in order, names the conversation.
        conversation = sender < receiver ? sender + "|" + receiver : receiver + "|" + sender;
        StoredTimeLookup lookup;
        {
            platform::MutexLock lock(mutex_);
            if (!lastLiveTimes_.contains(conversation)) lookup = storedTimeLookup_;
        }
        if (lookup) stored = lookup(sender, receiver);
    }
    platform::MutexLock lock(mutex_);
    if (time == baseTime_) {
        ++sameTimeCount_;
        time += sameTimeCount_;
    } else {
        sameTimeCount_ = 0;
        baseTime_ = time;
    }
    // base + n can fall below the next millisecond's stanza's time: never backwards.
    return afterLive ? liveTimeInConversation(conversation, time, stored) : time;
}

std::int64_t XMPPReceivedOrder::liveTimeInConversation(const std::string& conversation, std::int64_t time,
                                                       std::optional<std::int64_t> stored) {
    if (auto it = lastLiveTimes_.find(conversation); it != lastLiveTimes_.end()) {
        time = std::max(time, it->second + 1);
    } else if (stored) {
        time = std::max(time, *stored + 1);
    }
    // Bounded: a conversation whose last time is well past cannot push a new stanza's time.
    if (lastLiveTimes_.size() >= kMaxLiveTimeConversations) {
        const std::int64_t past = time - 60'000;
        std::erase_if(lastLiveTimes_, [past](const auto& entry) { return entry.second < past; });
    }
    lastLiveTimes_[conversation] = time;
    return time;
}

void XMPPReceivedOrder::setStoredTimeLookup(StoredTimeLookup lookup) {
    platform::MutexLock lock(mutex_);
    storedTimeLookup_ = std::move(lookup);
}

void XMPPReceivedOrder::clear() {
    platform::MutexLock lock(mutex_);
    lastMessages_.clear();
}
