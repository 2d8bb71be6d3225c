#pragma once
// A list of notices. Main thread only.
#include <memory>
#include <vector>

#include "platform/Value.h"
#include "session/NotifyModel.h"

class NotifyCountArray {
public:
    // The one instance, given a new empty list at every call.
    static std::shared_ptr<NotifyCountArray> sharedNotifyCountArray();

    void addNotiModelWithDictionary(const platform::Value& payload);
    // Removes the last notice; nothing on an empty list.
    void subAry();
    void clearAry() { notiCountAry_.clear(); }
    std::vector<NotifyModel>& getNowArray() { return notiCountAry_; }

private:
    std::vector<NotifyModel> notiCountAry_;
};
