/*
 * Runs the push option update and the muting of single groups in the background, and hands the
 * muted group ids through from the push manager. Each background operation comes in two forms, one
 * reporting to the delegates and one to a completion with a queue. Both call the same blocking
 * method and return its result and error as a tuple, in the order the callback takes them. No push
 * state is kept here.
 */
#include <tuple>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "ChatService/KQPushManager/KQPushManager.h"

using Ids = std::optional<std::vector<std::string>>;

void KQChatManager::asyncUpdatePushOptions(const std::shared_ptr<KQPushNotificationOptions>& options) {
    auto self = shared_from_this();
    kqforms::asyncWithDelegates(
        delegates_,
        [self, options] {
            ErrorPtr error;
            auto inForce = self->updatePushOptions(options, &error);
            return std::tuple(inForce, error);
        },
        [](KQChatManagerDelegate& d, const std::shared_ptr<KQPushNotificationOptions>& inForce, const ErrorPtr& error) {
            // Nothing here filters out a failure, so a delegate has to look at the error before it
            // relies on the options.
            d.didUpdatePushOptions(inForce, error);
        });
}

void KQChatManager::asyncUpdatePushOptions(const std::shared_ptr<KQPushNotificationOptions>& options,
                                           PushOptionsCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        [self, options] {
            // Local to each run, so overlapping updates never share an error.
            ErrorPtr error;
            auto inForce = self->updatePushOptions(options, &error);
            return std::tuple(inForce, error);
        },
        std::move(completion), std::move(queue));
}

Ids KQChatManager::ignoreGroupPushNotification(const std::string& groupId, bool ignore, ErrorPtr* error) {
    return KQPushManager::sharedInstance()->ignoreGroupPushNotification(groupId, ignore, error);
}

void KQChatManager::asyncIgnoreGroupPushNotification(const std::string& groupId, bool isIgnore) {
    auto self = shared_from_this();
    // The group id is captured by value: the caller's string may be gone by the time the work
    // runs.
    kqforms::asyncWithDelegates(
        delegates_,
        [self, groupId, isIgnore] {
            ErrorPtr error;
            auto ids = self->ignoreGroupPushNotification(groupId, isIgnore, &error);
            return std::tuple(ids, error);
        },
        [](KQChatManagerDelegate& d, const Ids& ids, const ErrorPtr& error) {
            d.didIgnoreGroupPushNotification(ids, error);
        });
}

void KQChatManager::asyncIgnoreGroupPushNotification(const std::string& groupId, bool isIgnore,
                                                     GroupIdsCompletion completion, Queue queue) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        [self, groupId, isIgnore] {
            ErrorPtr error;
            auto ids = self->ignoreGroupPushNotification(groupId, isIgnore, &error);
            return std::tuple(ids, error);
        },
        std::move(completion), std::move(queue));
}

// Asks the push manager on each call instead of keeping a copy that could go stale after a group
// is muted.
Ids KQChatManager::ignoredGroupIds() const { return KQPushManager::sharedInstance()->ignoredGroupIds(); }
