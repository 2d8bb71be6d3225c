#pragma once
// A message cell with optional hooks for a bubble the cell draws itself; each is asked of the
// cell. By default no model has a custom bubble. Main thread.
#include "chatkit/messages/IMessageModel.h"
#include "chatkit/messages/IModelCell.h"
#include "platform/ui/CGGeometry.h"

class IModelChatCell : public IModelCell<IMessageModel> {
public:
    // Whether this cell draws the model's bubble itself.
    virtual bool isCustomBubbleView(const std::shared_ptr<IMessageModel>&) { return false; }
    // Builds the custom bubble content.
    virtual void setCustomBubbleView(const std::shared_ptr<IMessageModel>&) {}
    // Binds the model to it.
    virtual void setCustomModel(const std::shared_ptr<IMessageModel>&) {}
    // Applies a new bubble margin to it.
    virtual void updateCustomBubbleViewMargin(ui::UIEdgeInsets, const std::shared_ptr<IMessageModel>&) {}
};
