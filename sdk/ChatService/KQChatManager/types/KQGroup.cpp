#include "ChatService/KQChatManager/types/KQGroup.h"

#include <map>

#include "ChatService/KQChatManager/internal/KQGroupInternal.h"

namespace {
std::mutex gLiveLock;
std::map<std::string, std::weak_ptr<KQGroup>>& liveGroups() {
    static std::map<std::string, std::weak_ptr<KQGroup>> groups;
    return groups;
}
}  // namespace

bool KQGroup::isValidGroupId(const std::string& groupId) {
    return !groupId.empty() && groupId.find_first_of(" @#_\t") == std::string::npos;
}

std::shared_ptr<KQGroup> KQGroup::groupWithId(const std::string& groupId) {
    if (!isValidGroupId(groupId)) return nullptr;
    std::lock_guard lock(gLiveLock);
    auto& groups = liveGroups();
    if (auto live = groups[groupId].lock()) return live;
    for (auto it = groups.begin(); it != groups.end();) it = it->second.expired() ? groups.erase(it) : std::next(it);
    auto group = std::make_shared<KQGroup>();
    group->setInternal(KQGroupInternal::initWithGroupId(groupId, group));
    groups[groupId] = group;
    return group;
}

std::string KQGroup::groupId() const {
    auto record = internal();
    return record ? record->groupId() : std::string();
}

std::shared_ptr<KQGroupInternal> KQGroup::internal() const {
    std::lock_guard lock(lock_);
    return internal_;
}

void KQGroup::setInternal(const std::shared_ptr<KQGroupInternal>& internal) {
    std::lock_guard lock(lock_);
    internal_ = internal;
}
