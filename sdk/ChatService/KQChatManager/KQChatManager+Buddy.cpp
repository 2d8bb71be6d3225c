// Buddies: the app's side of roster subscriptions. The list mirrors the Buddy table; the
// session manager's roster events (on chat_queue) change both and reach the delegates.
#include <algorithm>
#include <cmath>

#include "ChatService/KQChatManager/KQChatManager+Login.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"

namespace {

using ErrorPtr = std::shared_ptr<KQError>;
using BuddyList = KQChatManager::BuddyList;

// Callers may pass a null out pointer. Setting nullptr on success clears an error left in the
// caller's variable by an earlier call.
void setError(ErrorPtr* out, ErrorPtr error) {
    if (out) *out = std::move(error);
}

std::string loginAccount() { return DXDBManager::sharedInstance()->loginAccount().value_or(""); }

// The first listed buddy of that user name, or nullptr (the caller holds the list's lock).
std::shared_ptr<KQBuddy> firstListed(const BuddyList& list, const std::string& username) {
    // Returns the listed object itself, not a copy, so a change made through it changes the list
    // and must happen while the lock is still held. Entries are dereferenced directly, so the list
    // must hold no null. With duplicate names the first one wins.
    for (const auto& b : list)
        if (b->username() == username) return b;
    return nullptr;
}

}  // namespace

// ---- conversions ---------------------------------------------------------------------------

std::string KQChatManager::jid2Username(const std::string& jid) const {
    return usernameConverter_->key2Username(jid, nullptr);
}

// An empty name gives an empty jid without asking the converter.
std::string KQChatManager::username2Jid(const std::string& username) const {
    return username.empty() ? std::string() : usernameConverter_->username2Key(username, nullptr);
}

// Carries over the name, the pending flag and the subscription state; a null record gives nullptr.
// The state is cast by number, so KQBuddyFollowState must keep the same values as the record's
// subscription states.
std::shared_ptr<KQBuddy> KQChatManager::buddyWithXMPPBuddy(const XMPPBuddyDataPtr& record) const {
    if (!record) return nullptr;
    auto buddy = KQBuddy::buddyWithUsername(jid2Username(record->jid()));
    buddy->setIsPendingApproval(record->isPendingApproval());
    buddy->setFollowState(static_cast<KQBuddyFollowState>(record->subscriptionState()));
    return buddy;
}

// Null records are skipped, so the result can be shorter than the input and positions need not
// match.
BuddyList KQChatManager::embuddyListWithXMPPBuddyList(const std::vector<XMPPBuddyDataPtr>& records) const {
    BuddyList buddies;
    buddies.reserve(records.size());
    for (const auto& record : records)
        if (auto buddy = buddyWithXMPPBuddy(record)) buddies.push_back(std::move(buddy));
    return buddies;
}

// The reverse of buddyWithXMPPBuddy, with the same three values; it is used to hand stored buddies
// to the session manager.
XMPPBuddyDataPtr KQChatManager::xmppBuddyDataFromBuddy(const std::shared_ptr<KQBuddy>& buddy) const {
    if (!buddy) return nullptr;
    auto record = XMPPBuddyData::data();
    record->setJid(username2Jid(buddy->username()));
    record->setIsPendingApproval(buddy->isPendingApproval());
    record->setSubscriptionState(buddy->followState());
    return record;
}

std::vector<XMPPBuddyDataPtr> KQChatManager::xmppBuddyDataListFromBuddyList(const BuddyList& buddies) const {
    std::vector<XMPPBuddyDataPtr> records;
    records.reserve(buddies.size());
    for (const auto& buddy : buddies)
        if (auto record = xmppBuddyDataFromBuddy(buddy)) records.push_back(std::move(record));
    return records;
}

// Keeps buddies whose state is Both or From. Of four buddies in states None, To, From and Both,
// the last two remain, in their original order.
BuddyList KQChatManager::validBuddiesFromBuddyList(const BuddyList& buddies) {
    BuddyList valid;
    for (const auto& buddy : buddies)
        if (buddy && (buddy->followState() == KQBuddyFollowStateBoth || buddy->followState() == KQBuddyFollowStateFrom))
            valid.push_back(buddy);
    return valid;
}

// ---- the list ------------------------------------------------------------------------------

BuddyList KQChatManager::buddyList() const { return validBuddiesFromBuddyList(allBuddies()); }

// Returns every listed buddy, whatever its state. Only the vector is copied: the buddies are
// shared, so a state set later by a session event shows up in lists handed out earlier.
BuddyList KQChatManager::allBuddies() const {
    platform::MutexLock lock(buddyListLock_);
    return buddyList_;
}

// Replaces the list with the stored rows and gives the session manager the same buddies, so both
// start from one state. The result is unfiltered, unlike buddyList(), and is empty when the
// database returns nothing.
std::vector<std::shared_ptr<KQBuddy>> KQChatManager::loadAllBuddiesFromDatabase() {
    auto stored = DXDBManager::sharedInstance()->fetchBuddiesForLoginAccount(loginAccount()).value_or(BuddyList{});
    {
        platform::MutexLock lock(buddyListLock_);
        buddyList_ = stored;
    }
    // Called after the lock is released, so the session manager is never entered with the list
    // locked.
    XMPPManager::sharedInstance()->appendBuddyList(xmppBuddyDataListFromBuddyList(stored));
    return stored;
}

// ---- operations ----------------------------------------------------------------------------

namespace {

// The shared pattern of request, remove, accept and reject.
bool rosterOperation(const KQChatManager& chat, ErrorPtr* error, const std::function<bool(XMPPManager&)>& call) {
    if (!chat.isLoggedIn()) {
        setError(error, KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin"));
        return false;
    }
    if (!call(*XMPPManager::sharedInstance())) {
        setError(error, KQError::errorWithCodeAndKey(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
        return false;
    }
    setError(error, nullptr);
    return true;
}

}  // namespace

bool KQChatManager::addBuddy(const std::string& username, const std::string& message, ErrorPtr* error) {
    return addBuddy(username, message, std::vector<std::string>{}, error);
}

// Only starts the subscription. The buddy enters the list when a roster event reports it, not
// here.
bool KQChatManager::addBuddy(const std::string& username, const std::string& message,
                             const std::vector<std::string>& groups, ErrorPtr* error) {
    const std::string jid = username2Jid(username);
    return rosterOperation(*this, error, [&](XMPPManager& x) { return x.addBuddy(jid, message, groups); });
}

bool KQChatManager::addBuddyWithNickname(const std::string& username, const std::string& /*nickname*/,
                                         const std::string& message, ErrorPtr* error) {
    return addBuddy(username, message, error);
}

bool KQChatManager::addBuddyWithNickname(const std::string& username, const std::string& /*nickname*/,
                                         const std::string& message, const std::vector<std::string>& groups,
                                         ErrorPtr* error) {
    return addBuddy(username, message, groups, error);
}

bool KQChatManager::removeBuddy(const std::string& username, bool removeFromRemote, ErrorPtr* error) {
    const std::string jid = username2Jid(username);
    return rosterOperation(*this, error, [&](XMPPManager& x) { return x.removeBuddy(jid, removeFromRemote); });
}

bool KQChatManager::acceptBuddyRequest(const std::string& username, ErrorPtr* error) {
    const std::string jid = username2Jid(username);
    return rosterOperation(*this, error, [&](XMPPManager& x) { return x.acceptBuddyRequest(jid, true); });
}

bool KQChatManager::rejectBuddyRequest(const std::string& username, const std::string& reason, ErrorPtr* error) {
    const std::string jid = username2Jid(username);
    return rosterOperation(*this, error, [&](XMPPManager& x) { return x.rejectBuddyRequest(jid, reason); });
}

// Asks for the roster and blocks until a roster event signals the wait or it times out. On success
// it returns the filtered list, so buddies in state None or To are left out; on failure it returns
// no value and sets the error.
std::optional<BuddyList> KQChatManager::fetchBuddyListWithError(ErrorPtr* error) {
    if (!isLoggedIn()) {
        setError(error, KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin"));
        return std::nullopt;
    }
    ErrorPtr failure;
    auto tracker = semaphoreTracker();
    // Filed before the request goes out: a roster answer that comes back first finds its wait.
    auto filed = tracker->file(kFetchBuddyListKey, std::nullopt);
    if (auto refused = XMPPManager::sharedInstance()->fetchBuddyList()) {
        tracker->awaitFiled(kFetchBuddyListKey, filed, 0);  // nothing to wait for: drops the filed wait
        // An already fetched roster is refused as a repeat but counts as success here: the list
        // held now is the answer.
        if (refused->errorCode() == KQErrorHasFetchedBuddyList) {
            setError(error, nullptr);
            return buddyList();
        }
        failure = refused;
    } else {
        // The scaled timeout is rounded to whole seconds and kept at 1 or more, because a wait of
        // 0 drops the filed wait instead of waiting. A product of 0.3 rounds to 0 and becomes 1;
        // 2.5 rounds to 3.
        const auto seconds = std::max<std::int64_t>(
            1, static_cast<std::int64_t>(std::llround(kFetchBuddyListTimeout * KQLoginWaits::factor())));
        failure = KQSemaphoreTracker::errorForWaitInfo(tracker->awaitFiled(kFetchBuddyListKey, filed, seconds));
    }
    setError(error, failure);
    if (failure) {
        KQLog("%s:%s--获取好友列表失败, error:%s", "KQChatManager+Buddy", "fetchBuddyListWithError:",
              failure->description().c_str());
        return std::nullopt;
    }
    // The roster event fills the list before it signals, so this read sees the fetched buddies.
    return buddyList();
}

namespace {
// The work shared by both asynchronous forms. It owns a reference to the manager, which therefore
// outlives the fetch, and it fills the error before packing it with the list.
auto fetchWork(std::shared_ptr<KQChatManager> self) {
    return [self = std::move(self)] {
        ErrorPtr error;
        auto buddies = self->fetchBuddyListWithError(&error);
        return std::tuple(buddies, error);
    };
}
}  // namespace

void KQChatManager::asyncFetchBuddyList() {
    kqforms::asyncWithDelegates(delegates_, fetchWork(shared_from_this()),
                                [](KQChatManagerDelegate& d, const std::optional<BuddyList>& buddies,
                                   const ErrorPtr& error) { d.didFetchedBuddyList(buddies, error); });
}

void KQChatManager::asyncFetchBuddyListWithCompletion(BuddyListCompletion completion, Queue queue) {
    kqforms::asyncWithCompletion(fetchWork(shared_from_this()), std::move(completion), std::move(queue));
}

// ---- session events (chat_queue) ----------------------------------------------------------

void KQChatManager::xmppDidFetchedBuddyList(XMPPManager& xmpp, const std::vector<XMPPBuddyDataPtr>& records) {
    auto db = DXDBManager::sharedInstance();
    auto buddies = embuddyListWithXMPPBuddyList(records);
    {
        platform::MutexLock lock(buddyListLock_);
        buddyList_.clear();
    }
    db->deleteAllBuddiesForAccount(loginAccount());
    BuddyList all;
    {
        platform::MutexLock lock(buddyListLock_);
        buddyList_.insert(buddyList_.end(), buddies.begin(), buddies.end());
        // Copied under the lock so that the database and the delegates can be served without
        // holding it.
        all = buddyList_;
    }
    if (!db->insertBuddies(all)) {
        // The waiting fetch is woken on this path too; otherwise it would sleep until its timeout.
        semaphoreTracker()->signal(kFetchBuddyListKey, std::nullopt);
        return;
    }
    // Moves on only after the rows are stored. Advanced earlier, the version could stand for a
    // roster the table does not hold.
    xmpp.updateRosterVersion();
    semaphoreTracker()->signal(kFetchBuddyListKey, std::nullopt);
    auto valid = validBuddiesFromBuddyList(all);
    // After a full fetch the whole valid list also serves as the changed list.
    delegates_->invoke([valid](KQChatManagerDelegate& d) { d.didUpdateBuddyList(valid, valid, true); });
}

// The roster has not changed since the version held, so no records come with this event. The
// waiting fetch is still woken, and delegates get the current list as they would after a full
// fetch.
void KQChatManager::xmppBuddyListIsUpToData(XMPPManager& /*xmpp*/) {
    semaphoreTracker()->signal(kFetchBuddyListKey, std::nullopt);
    auto valid = buddyList();
    delegates_->invoke([valid](KQChatManagerDelegate& d) { d.didUpdateBuddyList(valid, valid, true); });
}

// Applies a partial roster change to the list, then to the table, then tells the delegates. Under
// the lock it only sorts the changes into new, replaced and removed buddies; the slower work
// follows after release.
void KQChatManager::xmppDidUpdateBuddyList(XMPPManager& /*xmpp*/, const std::vector<XMPPBuddyDataPtr>& /*records*/,
                                           const std::vector<XMPPBuddyDataPtr>& changed, bool isAdd) {
    auto db = DXDBManager::sharedInstance();
    auto changedBuddies = embuddyListWithXMPPBuddyList(changed);
    BuddyList touched, replaced, all;
    {
        platform::MutexLock lock(buddyListLock_);
        for (const auto& buddy : changedBuddies) {
            if (isAdd) {
                // A false result means the buddy is already listed, so it is updated instead. With
                // A listed and A and B reported as added, A goes to replaced and B to touched: one
                // row is replaced and one inserted.
                if (kqbuddy::addBuddy(buddyList_, buddy)) {
                    touched.push_back(buddy);
                } else {
                    kqbuddy::updateBuddy(buddyList_, buddy);
                    replaced.push_back(buddy);
                }
            } else if (kqbuddy::removeBuddy(buddyList_, buddy)) {
                touched.push_back(buddy);
            }
        }
        all = buddyList_;
    }
    for (const auto& buddy : replaced) db->replaceBuddy(buddy);
    if (isAdd) {
        db->insertBuddies(touched);
        auto validChanged = validBuddiesFromBuddyList(changedBuddies);
        // Buddies in state None or To are stored but not announced, since they do not appear in
        // buddyList() either.
        if (validChanged.empty()) return;
        auto valid = validBuddiesFromBuddyList(all);
        delegates_->invoke(
            [valid, validChanged](KQChatManagerDelegate& d) { d.didUpdateBuddyList(valid, validChanged, true); });
    } else {
        // Only buddies that were really in the list are deleted from the table, while delegates
        // receive all the reported ones, without the state filter.
        db->deleteBuddies(touched);
        auto valid = validBuddiesFromBuddyList(all);
        delegates_->invoke(
            [valid, changedBuddies](KQChatManagerDelegate& d) { d.didUpdateBuddyList(valid, changedBuddies, false); });
    }
}

// Takes in one changed record, adding the buddy if it is not listed yet. The result of the list
// step decides between replacing and inserting the row, so list and table follow the same choice.
// Delegates are not called.
void KQChatManager::xmppDidUpdateBuddy(XMPPManager& /*xmpp*/, const XMPPBuddyDataPtr& record) {
    auto buddy = buddyWithXMPPBuddy(record);
    if (!buddy) return;
    bool listed;
    {
        platform::MutexLock lock(buddyListLock_);
        listed = !kqbuddy::addBuddy(buddyList_, buddy);
        if (listed) kqbuddy::updateBuddy(buddyList_, buddy);
    }
    auto db = DXDBManager::sharedInstance();
    if (listed)
        db->replaceBuddy(buddy);
    else
        db->insertBuddy(buddy);
}

void KQChatManager::xmppDidAcceptedByBuddy(XMPPManager& /*xmpp*/, const std::string& bareJid) {
    const std::string username = jid2Username(bareJid);
    {
        platform::MutexLock lock(buddyListLock_);
        // In state To the buddy stays out of buddyList(), which shows it only once the state
        // becomes From or Both. A name that is not listed changes nothing, yet delegates are still
        // told.
        if (auto b = firstListed(buddyList_, username)) b->setFollowState(KQBuddyFollowStateTo);
    }
    delegates_->invoke([username](KQChatManagerDelegate& d) { d.didAcceptedByBuddy(username); });
}

void KQChatManager::xmppDidRejectedByBuddy(XMPPManager& /*xmpp*/, const std::string& bareJid) {
    const std::string username = jid2Username(bareJid);
    {
        platform::MutexLock lock(buddyListLock_);
        // The entry stays in the list with state None, so allBuddies() still returns it while
        // buddyList() does not.
        if (auto b = firstListed(buddyList_, username)) {
            b->setFollowState(KQBuddyFollowStateNone);
            b->setIsPendingApproval(false);
        }
    }
    delegates_->invoke([username](KQChatManagerDelegate& d) { d.didRejectedByBuddy(username); });
}

void KQChatManager::xmppDidAcceptBuddySucceed(XMPPManager& /*xmpp*/, const std::string& bareJid) {
    const std::string username = jid2Username(bareJid);
    std::shared_ptr<KQBuddy> changed;
    {
        platform::MutexLock lock(buddyListLock_);
        auto b = firstListed(buddyList_, username);
        // Acts only on a real change. A repeated event finds the state already Both and ends
        // without a second write or delegate call, as does an event for a name that is not listed.
        if (b && b->followState() != KQBuddyFollowStateBoth) {
            b->setFollowState(KQBuddyFollowStateBoth);
            b->setIsPendingApproval(false);
            changed = b;
        }
    }
    if (!changed) return;
    DXDBManager::sharedInstance()->replaceBuddy(changed);
    delegates_->invoke([username](KQChatManagerDelegate& d) { d.didAcceptBuddySucceed(username); });
}

void KQChatManager::xmppDidRemovedByBuddy(XMPPManager& /*xmpp*/, const std::string& bareJid) {
    const std::string username = jid2Username(bareJid);
    // A buddy made from the name alone is enough to remove the entry from both the table and the
    // list. Delegates are told even if the name was not listed.
    auto buddy = KQBuddy::buddyWithUsername(username);
    DXDBManager::sharedInstance()->deleteBuddy(buddy);
    {
        platform::MutexLock lock(buddyListLock_);
        kqbuddy::removeBuddy(buddyList_, buddy);
    }
    delegates_->invoke([username](KQChatManagerDelegate& d) { d.didRemovedByBuddy(username); });
}

void KQChatManager::xmppDidReceiveBuddyRequest(XMPPManager& /*xmpp*/, const std::string& from,
                                               const std::optional<std::string>& message) {
    const std::string username = jid2Username(from);
    // The request goes to the delegates only if one of them implements this method; otherwise a
    // prompt key is sent instead. The list is not touched in either case.
    if (delegates_->hasDelegateThatRespondsTo(KQChatManagerBuddyDelegate::kDidReceiveBuddyRequest)) {
        delegates_->invoke([username, message](KQChatManagerDelegate& d) { d.didReceiveBuddyRequest(username, message); });
        return;
    }
    sendPromptKey("BUDDY_REQUEST_UNRECEIVED");
}
