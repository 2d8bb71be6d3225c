/*
 * Keeps the app's copy of the blocked list in step with the server and runs fetch, block and
 * unblock as blocking calls, each with an asynchronous form. An operation claims the single
 * operation slot, sends its request and sleeps on a filed wait; the session events store the new
 * list first and then wake that wait, so the caller judges the result by reading the list. Request
 * numbers pair answers with waits, even when an answer arrives before the sender knows its number.
 * buddyListLock_ guards the list, and blockedListAnswerLock_ guards the pairing state.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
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

// A value other than From or To, even an unknown one, becomes "both".
const char* relationshipText(std::int64_t relationship) {
    switch (relationship) {
        case KQBuddyRelationshipFrom: return "from";
        case KQBuddyRelationshipTo: return "to";
        default: return "both";
    }
}

// A list that has not arrived contains nobody, so a check made before the first fetch lets the
// name through.
bool contains(const std::optional<Strings>& list, const std::string& name) {
    return list && std::find(list->begin(), list->end(), name) != list->end();
}

}  // namespace

// Ends the claimed blocked-list operation however the scope is left.
class BlockListClaim {
public:
    explicit BlockListClaim(KQChatManager& chat) : chat_(chat) {}
    ~BlockListClaim() { chat_._endBlockListOperation(); }
    // A copy would end the same operation twice, the second time perhaps ending one claimed by
    // another call.
    BlockListClaim(const BlockListClaim&) = delete;
    BlockListClaim& operator=(const BlockListClaim&) = delete;

private:
    KQChatManager& chat_;
};

// Returns a copy taken under the lock. No value means there is no list at present, which differs
// from an empty list, where nobody is blocked.
std::optional<Strings> KQChatManager::blockedList() const {
    platform::MutexLock lock(buddyListLock_);
    return blockedList_;
}

// Sends one request and blocks until an answer numbered at or above answeredFrom arrives, or the
// wait times out. Returns nullptr on success. The wait is filed before sending, so an answer
// cannot slip past it.
ErrorPtr KQChatManager::_sendAndWaitForBlockedList(const std::function<ErrorPtr(std::uint64_t&)>& send) {
    auto& tracker = *semaphoreTracker();
    const std::string key = kBlockedListWaitKey;
    auto filed = tracker.file(key, std::nullopt);
    if (!filed) return error(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled");
    std::uint64_t answeredFrom = 0;
    {
        platform::MutexLock lock(blockedListAnswerLock_);
        // While this is set, an arriving answer is reported to its handler as possibly belonging
        // to the request being sent.
        blockedListSending_ = true;
    }
    // Runs without the lock, because an answer arriving meanwhile needs that lock to be recorded.
    auto refused = send(answeredFrom);
    // The outer optional says whether an answer came; the inner one is empty when that answer
    // carried no error.
    std::optional<std::optional<Value>> early;  // the answer, when it came before its number was known
    {
        platform::MutexLock lock(blockedListAnswerLock_);
        blockedListSending_ = false;
        if (!refused) {
            // Example: send sets answeredFrom to 5. If answer 5 is already recorded, it is used at
            // once; if the latest is 4, number 5 becomes the awaited one. Clearing the sending
            // flag and choosing happen under one lock, so an answer lands either in the record or
            // on the awaited number.
            if (blockedListLatest_ >= answeredFrom)
                early = blockedListLatestInfo_;
            else
                blockedListAwaited_ = answeredFrom;
        }
    }
    if (refused) {
        tracker.awaitFiled(key, filed, 0);  // drops the filed wait
        return refused;
    }
    if (early) tracker.signal(key, *early);
    auto outcome = tracker.awaitFiled(key, filed, KQSemaphoreTracker::kOperationTimeout);
    {
        platform::MutexLock lock(blockedListAnswerLock_);
        // After a timeout the number is still set. Left in place, a late answer to this request
        // could wake the next wait filed under the same key.
        blockedListAwaited_.reset();
    }
    return KQSemaphoreTracker::errorForWaitInfo(outcome);
}

// Records an answer and wakes the wait it satisfies. Returns true only if a wait was really
// signalled; beforeItsWait tells whether a request was still being sent at that moment.
bool KQChatManager::_takeBlockedListAnswer(std::uint64_t request, const std::optional<Value>& info,
                                           bool* beforeItsWait) {
    bool ends;
    {
        platform::MutexLock lock(blockedListAnswerLock_);
        // An older answer arriving late must not replace a newer one; with 7 recorded, 6 is
        // ignored here.
        if (request >= blockedListLatest_) {
            blockedListLatest_ = request;
            blockedListLatestInfo_ = info;
        }
        if (beforeItsWait) *beforeItsWait = blockedListSending_;
        // A higher number also ends the wait, since it answers a later request. Resetting the
        // number lets just one answer do so.
        ends = blockedListAwaited_ && request >= *blockedListAwaited_;
        if (ends) blockedListAwaited_.reset();
    }
    return ends && semaphoreTracker()->signal(kBlockedListWaitKey, info);
}

std::optional<Strings> KQChatManager::fetchBlockedList(ErrorPtr* errorOut) {
    auto fail = [&](ErrorPtr e) -> std::optional<Strings> {
        if (errorOut) *errorOut = std::move(e);
        return std::nullopt;
    };
    if (!isLoggedIn()) return fail(error(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!_beginBlockListOperation(kBlockListOperationFetch))
        return fail(error(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled"));
    // Built only once the slot is claimed; built earlier, a refused call would end the operation
    // of whoever holds it.
    BlockListClaim claim(*this);
    if (auto failure = _sendAndWaitForBlockedList(
            [](std::uint64_t& answeredFrom) { return XMPPManager::sharedInstance()->fetchBlockedJids(&answeredFrom); }))
        return fail(failure);
    if (errorOut) *errorOut = nullptr;
    return blockedList();
}

// Before a change: this session's copy of the list, fetched when it has not arrived yet.
// Lists already received are handled here first (xmpp_queue, then chat_queue), so the copy
// looked at is the latest one.
static ErrorPtr ensureBlockedListCopy(KQChatManager& chat) {
    auto xmpp = XMPPManager::sharedInstance();
    // Work already running on xmpp_queue cannot wait for that queue to drain without blocking
    // itself, so it skips this step.
    if (!platform::DispatchQueue::getCurrentSpecific(XMPPManager::queueTag())) {
        xmpp->xmppQueue()->sync([] {});
        chat.runOnChatQueue([] {});
    }
    if (xmpp->hasBlockedListCopy()) return nullptr;
    return chat._sendAndWaitForBlockedList(
        [&](std::uint64_t& answeredFrom) { return xmpp->fetchBlockedJids(&answeredFrom); });
}

ErrorPtr KQChatManager::blockBuddy(const std::string& username, std::int64_t relationship) {
    if (!isLoggedIn()) return error(KQErrorNotLogin, "KQErrorNotLogin");
    if (!isConnected()) return error(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    if (username.empty()) return error(KQErrorInvalidUsernameNULL, "KQErrorInvalidUsernameNULL");
    if (username == KQConfigManager::shareManager()->loginAccount())
        return error(KQErrorInsufficientPrivilege, "KQErrorInsufficientPrivilege");
    // An early refusal from the present copy, before the slot is claimed. The check is repeated
    // below, because the list may have changed or only just arrived.
    if (contains(blockedList(), username)) return error(KQErrorExisted, "KQErrorExisted");
    if (!_beginBlockListOperation(kBlockListOperationBlock))
        return error(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled");
    BlockListClaim claim(*this);
    if (auto failure = ensureBlockedListCopy(*this)) return failure;
    if (contains(blockedList(), username)) return error(KQErrorExisted, "KQErrorExisted");
    const std::string jid = usernameConverter_->username2Key(username, nullptr);
    if (auto failure = _sendAndWaitForBlockedList([&](std::uint64_t& answeredFrom) {
            return XMPPManager::sharedInstance()->blockBuddy(jid, relationshipText(relationship), &answeredFrom);
        }))
        return failure;
    // An answer alone does not prove the block took effect. The event handler replaces the list
    // before waking this call, so the name must be there by now.
    if (!contains(blockedList(), username)) return error(KQErrorBlockBuddyFailure, "KQErrorBlockBuddyFailure");
    return nullptr;
}

// Unlike blockBuddy, it does not look for the name beforehand: a name that is not listed is still
// sent, and the call succeeds if the name is absent afterwards.
ErrorPtr KQChatManager::unblockBuddy(const std::string& username) {
    if (!isLoggedIn()) return error(KQErrorNotLogin, "KQErrorNotLogin");
    if (!isConnected()) return error(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    if (username.empty()) return error(KQErrorInvalidUsernameNULL, "KQErrorInvalidUsernameNULL");
    if (!_beginBlockListOperation(kBlockListOperationUnblock))
        return error(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled");
    BlockListClaim claim(*this);
    if (auto failure = ensureBlockedListCopy(*this)) return failure;
    const std::string jid = usernameConverter_->username2Key(username, nullptr);
    if (auto failure = _sendAndWaitForBlockedList([&](std::uint64_t& answeredFrom) {
            return XMPPManager::sharedInstance()->unblockBuddy(jid, &answeredFrom);
        }))
        return failure;
    if (contains(blockedList(), username)) return error(KQErrorUnblockBuddyFailure, "KQErrorUnblockBuddyFailure");
    return nullptr;
}

// ---- asynchronous forms ----------------------------------------------------------------------------

void KQChatManager::asyncFetchBlockedList() {
    auto self = shared_from_this();
    kqforms::asyncWithDelegates(
        delegates_,
        [self] {
            // The delegate method has no error parameter, so a failed fetch reaches it as a
            // missing list.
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
    // The name is captured by value because the caller's string may be gone when the work runs;
    // self keeps the manager alive until then.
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

void KQChatManager::xmppDidFetchBlockedListSucceed(XMPPManager& /*xmpp*/, const std::vector<std::string>& jids,
                                                   std::uint64_t request) {
    Strings names;
    for (const auto& jid : jids)
        if (auto name = usernameConverter_->key2Username(jid, nullptr); !name.empty()) names.push_back(name);
    bool unchanged;
    {
        platform::MutexLock lock(buddyListLock_);
        // The comparison depends on order: [a, b] followed by [b, a] counts as a change. So does a
        // first list, even an empty one.
        unchanged = blockedList_ && *blockedList_ == names;
        blockedList_ = names;
    }
    // Read before the wait is woken, because the woken call may release its claim and the
    // operation would no longer show as a fetch.
    const std::int64_t operation = blockListOperation();
    bool early = false;
    const bool woken = _takeBlockedListAnswer(request, std::nullopt, &early);
    // A fetch that woke its wait (or will, having sent its request just now) and found
    // nothing new stays quiet.
    if (unchanged && operation == kBlockListOperationFetch && (woken || early)) return;
    delegates_->invoke([names](KQChatManagerDelegate& d) { d.didUpdateBlockedList(names); });
}

void KQChatManager::xmppDidFetchBlockedListFailure(XMPPManager& /*xmpp*/, const ErrorPtr& failure,
                                                   std::uint64_t request) {
    bool woken;
    bool early = false;
    const std::int64_t operation = blockListOperation();
    // Not found is treated as having no list rather than as a failure: the copy is dropped and the
    // wait ends without error info.
    if (failure && failure->errorCode() == KQErrorNotFound) {
        {
            platform::MutexLock lock(buddyListLock_);
            blockedList_.reset();
        }
        woken = _takeBlockedListAnswer(request, std::nullopt, &early);
    } else {
        // Other failures leave the copy as it was and hand the code and description to the waiting
        // call.
        Value info = Value::object();
        if (failure) info["error"] = Value{{"code", failure->errorCode()}, {"description", failure->description()}};
        woken = _takeBlockedListAnswer(request, info, &early);
    }
    // The fetching caller learns the outcome from its own return, so delegates are told only in
    // the other cases.
    if (operation == kBlockListOperationFetch && (woken || early)) return;
    delegates_->invoke([list = blockedList()](KQChatManagerDelegate& d) { d.didUpdateBlockedList(list); });
}
