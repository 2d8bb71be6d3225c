/*
 * Keeps a shared list of notices built from push payloads; fetching the shared instance empties
 * the list, so hold the returned pointer between adding notices and reading them.
 */
#include "session/NotifyCountArray.h"

#include "platform/NeverDestroyed.h"

std::shared_ptr<NotifyCountArray> NotifyCountArray::sharedNotifyCountArray() {
    static platform::NeverDestroyed<std::shared_ptr<NotifyCountArray>> instance(std::make_shared<NotifyCountArray>());
    (*instance)->notiCountAry_.clear();
    return *instance;
}

void NotifyCountArray::addNotiModelWithDictionary(const platform::Value& payload) {
    notiCountAry_.push_back(NotifyModel::NotifyModelWithDictionary(payload));
}

void NotifyCountArray::subAry() {
    if (!notiCountAry_.empty()) notiCountAry_.pop_back();
}
