#pragma once
// A member tile of the group grids: the kit's member tile with a delete badge in its top right
// corner, shown while the grid is editing. The badge reports the tile's index. Main thread.
#include <functional>
#include <memory>

#include "chatkit/views/KQRemarkImageView.h"
#include "platform/ui/UIButton.h"

class ContactView : public KQRemarkImageView {
public:
    static std::shared_ptr<ContactView> initWithFrame(ui::CGRect frame);
    void initialize() override;

    // Shows the badge while editing; an unchanged value does nothing.
    void setEditing(bool editing);
    void deleteAction();

    std::function<void(long index)> deleteContact;
    std::shared_ptr<ui::UIButton> deleteButton;
};
