/*
 * Sets up the process-wide call manager and connects it to its event sources and listeners. The
 * first sharedInstance() call builds the object and then subscribes it to signalling events and
 * the screen-lock notification. Account callbacks live outside the instance under their own mutex,
 * so they can be installed before or after the manager exists. Outcomes leave through the notify
 * helpers, which fan them out to the registered delegates.
 */
#include "CallService/KQCallManager/KQCallManager.h"

#include "Utility/IMCommon/KQUsernameConverter.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "platform/NeverDestroyed.h"
#include "platform/NotificationCenter.h"

namespace {

struct SharedAccount {
    platform::Mutex mutex;
    KQCallManager::AccountSource source GUARDED_BY(mutex);
};

SharedAccount& sharedAccount() {
    static platform::NeverDestroyed<SharedAccount> shared;
    return *shared;
}

}  // namespace

// Replaces the whole set: a member left unset in `source` clears the callback installed before.
void KQCallManager::setAccountSource(AccountSource source) {
    auto& shared = sharedAccount();
    platform::MutexLock lock(shared.mutex);
    shared.source = std::move(source);
}

namespace kqcall {

// Returns a copy, so callers run the callbacks after the mutex is released; a callback may then
// call setAccountSource without deadlocking.
KQCallManager::AccountSource accountSource() {
    auto& shared = sharedAccount();
    platform::MutexLock lock(shared.mutex);
    return shared.source;
}

}  // namespace kqcall

std::shared_ptr<KQCallManager> KQCallManager::sharedInstance() {
    // Made once by the first caller; never destroyed: queued events may still reach it at exit.
    static platform::NeverDestroyed<std::shared_ptr<KQCallManager>> instance([] {
        std::shared_ptr<KQCallManager> manager(new KQCallManager());
        // Must follow construction: shared_from_this() works only once a shared_ptr owns the
        // object, so the constructor can't register.
        manager->registerNotifications();
        return manager;
    }());
    return *instance;
}

KQCallManager::KQCallManager()
    : callQueue_(platform::DispatchQueue::serial("kq_call_queue")),
      usernameConverter_(std::make_shared<KQUsernameConverter>()) {}

KQCallManager::~KQCallManager() { unregisterNotifications(); }

void KQCallManager::registerNotifications() {
    // Drops any earlier registration first, so a repeated call doesn't leave a second lock
    // observer behind.
    unregisterNotifications();
    XMPPManager::sharedInstance()->addDelegate(std::static_pointer_cast<XMPPDelegate>(shared_from_this()), callQueue_);
    lockObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kLockCompleteNotification, nullptr, nullptr, [](const platform::Notification&) {
            // Looks the source up at each notification, so a later setAccountSource takes effect
            // without registering again.
            if (auto set = kqcall::accountSource().setLockedScreen) set(true);
        });
}

void KQCallManager::unregisterNotifications() {
    // Passes a raw pointer because the destructor also comes here, when shared_from_this() would
    // throw.
    XMPPManager::sharedInstance()->removeDelegate(static_cast<XMPPDelegate*>(this));
    if (lockObserver_) platform::NotificationCenter::defaultCenter().removeObserver(lockObserver_);
    // Zero means no observer, which makes a second call skip the removal.
    lockObserver_ = 0;
}

void KQCallManager::addDelegate(const std::weak_ptr<KQCallManagerDelegate>& delegate,
                                std::shared_ptr<platform::DispatchQueue> queue) {
    delegates_.addDelegate(delegate, std::move(queue));
}

void KQCallManager::removeDelegate(const KQCallManagerDelegate* delegate) {
    if (delegate) delegates_.removeDelegate(delegate);
}

// The returned shared_ptr keeps the converter alive for the caller even if another thread replaces
// it meanwhile.
std::shared_ptr<IUsernameConverter> KQCallManager::usernameConverter() const {
    platform::MutexLock lock(settingsMutex_);
    return usernameConverter_;
}

void KQCallManager::setUsernameConverter(std::shared_ptr<IUsernameConverter> converter) {
    platform::MutexLock lock(settingsMutex_);
    usernameConverter_ = std::move(converter);
}

// Names must match exactly. ignores() is the negation of this, so a newly overridden event must be
// listed here too.
bool KQCallManager::respondsTo(std::string_view event) const {
    return event == "xmpp:didCallStatusChanged:xmppSession:reason:error:" ||
           event == "xmpp:didCallStatusPauseAndResume:xmppSession:type:" || event == "xmppDidLogoff" ||
           event == "xmppDidLoginFromOtherDevice" || event == "xmppDidRemovedFromServer";
}

void KQCallManager::notifyStatus(const KQCallSessionPtr& session, std::int64_t reason,
                                 const std::shared_ptr<KQError>& error) {
    // Captures by value: the delegates' queues may run this after the caller's references are
    // gone.
    delegates_.invoke([session, reason, error](KQCallManagerDelegate& d) {
        d.callSessionStatusChanged(session, reason, error);
    });
}

void KQCallManager::notifyNetwork(const KQCallSessionPtr& session, std::int64_t reason,
                                  const std::shared_ptr<KQError>& error) {
    delegates_.invoke([session, reason, error](KQCallManagerDelegate& d) {
        d.callSessionNetWorkStatusChanged(session, reason, error);
    });
}

void KQCallManager::notifyData(const KQCallSessionPtr& session, std::int64_t status) {
    delegates_.invoke([session, status](KQCallManagerDelegate& d) { d.callSessionDataStatusChanged(session, status); });
}
