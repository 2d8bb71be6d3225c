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

std::int64_t XMPPReceivedOrder::chatTime(const XMPPMessage& message, std::int64_t time, bool afterLive) {
    platform::MutexLock lock(mutex_);
    if (time == baseTime_) {
        ++sameTimeCount_;
        time += sameTimeCount_;
    } else {
        sameTimeCount_ = 0;
        baseTime_ = time;
    }
    // base + n can fall below the next millisecond's stanza's time: never backwards.
    return afterLive ? liveTimeInConversation(message, time) : time;
}

std::int64_t XMPPReceivedOrder::liveTimeInConversation(const XMPPMessage& message, std::int64_t time) {
    // Either side may be this user (a message from another device of theirs): the pair, in
    // order, names the conversation; an anonymous chatter is the sender's full JID.
    const auto from = message.attributeStringValueForName("from").value_or("");
    std::string sender = XMPPReceiptBareJid(from);
    if (isAnonymousChat(message)) sender = from;
    std::string receiver = XMPPReceiptBareJid(message.attributeStringValueForName("to"));
    if (receiver < sender) std::swap(sender, receiver);
    const std::string key = sender + "|" + receiver;
    if (auto it = lastLiveTimes_.find(key); it != lastLiveTimes_.end()) time = std::max(time, it->second + 1);
    // Bounded: a conversation whose last time is well past cannot push a new stanza's time.
    if (lastLiveTimes_.size() >= kMaxLiveTimeConversations) {
        const std::int64_t past = time - 60'000;
        std::erase_if(lastLiveTimes_, [past](const auto& entry) { return entry.second < past; });
    }
    lastLiveTimes_[key] = time;
    return time;
}

void XMPPReceivedOrder::clear() {
    platform::MutexLock lock(mutex_);
    lastMessages_.clear();
}
