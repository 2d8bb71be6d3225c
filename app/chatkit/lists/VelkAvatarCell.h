#pragma once
// What the member-list rows share: the rounded avatar with its badge at the left of the content
// view, the text constraints that follow it when it is shown or hidden, the avatar image by
// address (the placeholder when there is none), the delete button's colour and a badge that
// stays red when the row is selected or highlighted. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NSLayoutConstraint.h"
#include "platform/ui/UITableViewCell.h"

class VelkImageView;

class VelkAvatarCell : public ui::UITableViewCell {
public:
    using ui::UITableViewCell::UITableViewCell;
    // The avatar, then the row's own subviews.
    void initialize() override;

    bool showAvatar() const { return showAvatar_; }
    // Hides or shows the avatar and swaps the text's left constraints to match.
    void setShowAvatar(bool show);

    void layoutSubviews() override;
    void setSelected(bool selected, bool animated) override;
    void setHighlighted(bool highlighted, bool animated) override;

    std::shared_ptr<VelkImageView> avatarView;

protected:
    // The row's text and constraints, the avatar already in the content view.
    virtual void setupSubview() = 0;
    // The left constraints of the text beside the avatar and without it; the first set is
    // added to the content view (the avatar shows from construction).
    void setTextLeftConstraints(std::vector<std::shared_ptr<ui::NSLayoutConstraint>> withAvatar,
                                std::vector<std::shared_ptr<ui::NSLayoutConstraint>> withoutAvatar);
    // The image at `address`; the placeholder when it is empty or ends in the null text.
    void showAvatarOf(const std::string& address);
    // The placeholder, cancelling a load still on its way for the row's previous member.
    void showPlaceholderAvatar();

private:
    void keepBadgeRed();

    // The avatar shows from construction, and the flag says so (hiding it then takes effect).
    bool showAvatar_ = true;
    std::vector<std::shared_ptr<ui::NSLayoutConstraint>> withAvatar_, withoutAvatar_;
};
