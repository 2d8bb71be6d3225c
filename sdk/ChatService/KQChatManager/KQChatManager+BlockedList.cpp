#include <algorithm>
#include <cstdint>
#include <mutex>
#include <tuple>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "ChatService/KQChatManager/types/KQBuddyRelationship.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"

using platform::Value;

namespace {

using ErrorPtr = std::shared_ptr<KQError>;
using Strings = std::vector<std::string>;

ErrorPtr error(std::int64_t code, const char* key) { return KQError::errorWithCodeAndKey(code, key); }

const char* relationshipText(std::int64_t relationship) {
    switch (relationship) {
        case KQBuddyRelationshipFrom: return "from";
        case KQBuddyRelationshipTo: return "to";
        default: return "both";
    }
}

bool contains(const std::optional<Strings>& list, const std::string& name) {
    return list && std::find(list->begin(), list->end(), name) != list->end();
}

}  // namespace

// Ends the claimed blocked-list operation however the scope is left.
class BlockListClaim {
public:
    explicit BlockListClaim(KQChatManager& chat) : chat_(chat) {}
    ~BlockListClaim() { chat_._endBlockListOperation(); }
    BlockListClaim(const BlockListClaim&) = delete;
    BlockListClaim& operator=(const BlockListClaim&) = delete;

private:
    KQChatManager& chat_;
};

std::optional<Strings> KQChatManager::blockedList() const {
    std::lock_guard lock(buddyListLock_);
    return blockedList_;
}

namespace {

// Every list (or absence of one) handled on chat_queue, counted before its waiter is
// signalled, with the error it carried: an operation that notes the count before it sends
// cannot miss an answer that comes before its wait is filed.
struct Arrivals {
    std::mutex mutex;
    std::uint64_t count = 0;
    ErrorPtr error;
};

Arrivals& arrivals() {
    static Arrivals instance;
    return instance;
}

std::uint64_t arrivalCount() {
    std::lock_guard lock(arrivals().mutex);
    return arrivals().count;
}

void arrived(const ErrorPtr& e) {
    std::lock_guard lock(arrivals().mutex);
    ++arrivals().count;
    arrivals().error = e;
}

// Waits for the first list to arrive after `since`: its error (nullptr for a list or its
// absence); 1009 when the key is busy or the waits are cancelled; 1004 after 40 s. The wait
// is filed a second at a time, so an answer that came before a slice was filed is seen at
// its end.
ErrorPtr waitForBlockedList(KQSemaphoreTracker& tracker, std::uint64_t since) {
    for (std::int64_t slice = 0; slice < KQSemaphoreTracker::kOperationTimeout; ++slice) {
        auto outcome = tracker.wait(KQChatManager::kBlockedListWaitKey, 1, std::nullopt);
        if (outcome && outcome->result() == KQSemaphoreWaitInfo::kRefusedOrCancelled)
            return KQSemaphoreTracker::errorForWaitInfo(outcome);
        std::lock_guard lock(arrivals().mutex);
        if (arrivals().count > since) return arrivals().error;
    }
    return error(KQErrorServerTimeout, "KQErrorServerTimeout");
}

}  // namespace

std::optional<Strings> KQChatManager::fetchBlockedList(ErrorPtr* errorOut) {
    auto fail = [&](ErrorPtr e) -> std::optional<Strings> {
        if (errorOut) *errorOut = std::move(e);
        return std::nullopt;
    };
    if (!isLoggedIn()) return fail(error(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!_beginBlockListOperation(kBlockListOperationFetch))
        return fail(error(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled"));
    BlockListClaim claim(*this);
    const std::uint64_t since = arrivalCount();
    if (auto refused = XMPPManager::sharedInstance()->fetchBlockedJids()) return fail(refused);
    if (auto failure = waitForBlockedList(*semaphoreTracker(), since)) return fail(failure);
    if (errorOut) *errorOut = nullptr;
    return blockedList();
}

// Before a change: this session's copy of the list, fetched when it has not arrived yet.
// Lists already received are handled here first (xmpp_queue, then chat_queue), so none of
// them is taken for the answer to the change.
static ErrorPtr ensureBlockedListCopy(KQChatManager& chat) {
    auto xmpp = XMPPManager::sharedInstance();
    if (!platform::DispatchQueue::getCurrentSpecific(XMPPManager::queueTag())) {
        xmpp->xmppQueue()->sync([] {});
        chat.runOnChatQueue([] {});
    }
    if (xmpp->hasBlockedListCopy()) return nullptr;
    const std::uint64_t since = arrivalCount();
    if (auto refused = xmpp->fetchBlockedJids()) return refused;
    return waitForBlockedList(*chat.semaphoreTracker(), since);
}

ErrorPtr KQChatManager::blockBuddy(const std::string& username, std::int64_t relationship) {
    if (!isLoggedIn()) return error(KQErrorNotLogin, "KQErrorNotLogin");
    if (!isConnected()) return error(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    if (username.empty()) return error(KQErrorInvalidUsernameNULL, "KQErrorInvalidUsernameNULL");
    if (username == KQConfigManager::shareManager()->loginAccount())
        return error(KQErrorInsufficientPrivilege, "KQErrorInsufficientPrivilege");
    if (contains(blockedList(), username)) return error(KQErrorExisted, "KQErrorExisted");
    if (!_beginBlockListOperation(kBlockListOperationBlock))
        return error(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled");
    BlockListClaim claim(*this);
    if (auto failure = ensureBlockedListCopy(*this)) return failure;
    if (contains(blockedList(), username)) return error(KQErrorExisted, "KQErrorExisted");
    const std::string jid = usernameConverter_->username2Key(username, nullptr);
    const std::uint64_t since = arrivalCount();
    if (auto refused = XMPPManager::sharedInstance()->blockBuddy(jid, relationshipText(relationship))) return refused;
    if (auto failure = waitForBlockedList(*semaphoreTracker(), since)) return failure;
    if (!contains(blockedList(), username)) return error(KQErrorBlockBuddyFailure, "KQErrorBlockBuddyFailure");
    return nullptr;
}

ErrorPtr KQChatManager::unblockBuddy(const std::string& username) {
    if (!isLoggedIn()) return error(KQErrorNotLogin, "KQErrorNotLogin");
    if (!isConnected()) return error(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    if (username.empty()) return error(KQErrorInvalidUsernameNULL, "KQErrorInvalidUsernameNULL");
    if (!_beginBlockListOperation(kBlockListOperationUnblock))
        return error(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled");
    BlockListClaim claim(*this);
    if (auto failure = ensureBlockedListCopy(*this)) return failure;
    const std::string jid = usernameConverter_->username2Key(username, nullptr);
    const std::uint64_t since = arrivalCount();
    if (auto refused = XMPPManager::sharedInstance()->unblockBuddy(jid)) return refused;
    if (auto failure = waitForBlockedList(*semaphoreTracker(), since)) return failure;
    if (contains(blockedList(), username)) return error(KQErrorUnblockBuddyFailure, "KQErrorUnblockBuddyFailure");
    return nullptr;
}

// ---- asynchronous forms ----------------------------------------------------------------------------

void KQChatManager::asyncFetchBlockedList() {
    auto self = shared_from_this();
    kqforms::asyncWithDelegates(
        delegates_,
        [self] {
            ErrorPtr ignored;
            return std::tuple(self->fetchBlockedList(&ignored));
        },
        [](KQChatManagerDelegate& d, const std::optional<Strings>& list) { d.didUpdateBlockedList(list); });
}

void KQChatManager::asyncFetchBlockedList(BlockedListCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        [self] {
            ErrorPtr failure;
            auto list = self->fetchBlockedList(&failure);
            return std::tuple(list, failure);
        },
        std::move(completion), std::move(queue));
}

void KQChatManager::asyncBlockBuddy(const std::string& username, std::int64_t relationship) {
    auto self = shared_from_this();
    kqforms::asyncWithDelegates(
        delegates_, [self, username, relationship] { return std::tuple(username, self->blockBuddy(username, relationship)); },
        [](KQChatManagerDelegate& d, const std::string& name, const ErrorPtr& e) { d.didBlockBuddy(name, e); });
}

void KQChatManager::asyncBlockBuddy(const std::string& username, std::int64_t relationship, BuddyCompletion completion,
                                    Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        [self, username, relationship] { return std::tuple(username, self->blockBuddy(username, relationship)); },
        std::move(completion), std::move(queue));
}

void KQChatManager::asyncUnblockBuddy(const std::string& username) {
    auto self = shared_from_this();
    kqforms::asyncWithDelegates(
        delegates_, [self, username] { return std::tuple(username, self->unblockBuddy(username)); },
        [](KQChatManagerDelegate& d, const std::string& name, const ErrorPtr& e) { d.didUnblockBuddy(name, e); });
}

void KQChatManager::asyncUnblockBuddy(const std::string& username, BuddyCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion([self, username] { return std::tuple(username, self->unblockBuddy(username)); },
                                 std::move(completion), std::move(queue));
}

// ---- session events (on chat_queue) ------------------------------------------------------------

void KQChatManager::xmppDidFetchBlockedListSucceed(XMPPManager& /*xmpp*/, const std::vector<std::string>& jids) {
    Strings names;
    for (const auto& jid : jids)
        if (auto name = usernameConverter_->key2Username(jid, nullptr); !name.empty()) names.push_back(name);
    bool unchanged;
    {
        std::lock_guard lock(buddyListLock_);
        unchanged = blockedList_ && *blockedList_ == names;
        blockedList_ = names;
    }
    const std::int64_t operation = blockListOperation();
    arrived(nullptr);
    const bool woken = semaphoreTracker()->signal(kBlockedListWaitKey, std::nullopt);
    // A fetch that woke its wait and found nothing new stays quiet.
    if (unchanged && operation == kBlockListOperationFetch && woken) return;
    delegates_->invoke([names](KQChatManagerDelegate& d) { d.didUpdateBlockedList(names); });
}

void KQChatManager::xmppDidFetchBlockedListFailure(XMPPManager& /*xmpp*/, const ErrorPtr& failure) {
    bool woken;
    const std::int64_t operation = blockListOperation();
    if (failure && failure->errorCode() == KQErrorNotFound) {
        {
            std::lock_guard lock(buddyListLock_);
            blockedList_.reset();
        }
        arrived(nullptr);
        woken = semaphoreTracker()->signal(kBlockedListWaitKey, std::nullopt);
    } else {
        arrived(failure);
        Value info = Value::object();
        if (failure) info["error"] = Value{{"code", failure->errorCode()}, {"description", failure->description()}};
        woken = semaphoreTracker()->signal(kBlockedListWaitKey, info);
    }
    if (operation == kBlockListOperationFetch && woken) return;
    delegates_->invoke([list = blockedList()](KQChatManagerDelegate& d) { d.didUpdateBlockedList(list); });
}
