#pragma once
// A group as the app sees it: one live object per group id (held weakly by id, so it lives
// as long as someone holds it), whose state is its internal record.
#include <memory>
#include <mutex>
#include <string>

class KQGroupInternal;

class KQGroup : public std::enable_shared_from_this<KQGroup> {
public:
    // The live group of that id, made with a new internal record when none is alive; nullptr
    // for an id that is empty or holds a space, "@", "#", "_" or a tab.
    static std::shared_ptr<KQGroup> groupWithId(const std::string& groupId);
    static bool isValidGroupId(const std::string& groupId);

    std::string groupId() const;
    std::shared_ptr<KQGroupInternal> internal() const;
    void setInternal(const std::shared_ptr<KQGroupInternal>& internal);

private:
    mutable std::mutex lock_;
    std::shared_ptr<KQGroupInternal> internal_;
};
