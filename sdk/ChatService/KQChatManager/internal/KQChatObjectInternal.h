#pragma once
// Base of the internal objects behind the content objects.
#include <memory>
#include <mutex>
#include <string>

#include "platform/Mutex.h"

class IKQMessageBody;

class KQChatObjectInternal {
public:
    virtual ~KQChatObjectInternal() = default;

    std::shared_ptr<IKQMessageBody> messageBody() const;
    void setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody);

    // True here; the location object refreshes its coordinates.
    virtual bool update();
    // "{}" here; each subclass adds its keys.
    virtual std::string description() const;

private:
    mutable platform::Mutex lock_;
    std::weak_ptr<IKQMessageBody> messageBody_ GUARDED_BY(lock_);
};
