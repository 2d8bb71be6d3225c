#pragma once
// What a message cell reports. Every operation is optional: one a delegate does not implement
// returns false ("does not answer"), and the cell then does nothing more. Main thread.
#include <memory>

#include "chatkit/messages/IMessageModel.h"

class VelkMessageCell;

class VelkMessageCellDelegate {
public:
    virtual ~VelkMessageCellDelegate() = default;
    virtual bool messageCellSelected(const std::shared_ptr<IMessageModel>&) { return false; }
    // (spelled so)
    virtual bool statusButtonSelcted(const std::shared_ptr<IMessageModel>&, const std::shared_ptr<VelkMessageCell>&) {
        return false;
    }
    virtual bool avatarViewSelcted(const std::shared_ptr<IMessageModel>&) { return false; }
};
