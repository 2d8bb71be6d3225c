#pragma once
// The message row the chat screen uses by default: avatar, name and bubble on the right for
// the user's own messages and on the left for others, the delivery state of own messages
// (failure button for pending and failed, spinner while delivering, read mark once read), and
// the sender look-up. Main thread.
#include "chatkit/messages/VelkMessageCell.h"

class VelkBaseMessageCell : public VelkMessageCell {
public:
    static std::shared_ptr<VelkBaseMessageCell> initWithStyle(ui::UITableViewCellStyle style,
                                                              std::string reuseIdentifier, const Model& model);
    using VelkMessageCell::VelkMessageCell;
    void initialize() override;

    // The class-wide values (with those of VelkMessageCell); the first call sets the defaults.
    static ui::UIAppearance<VelkBaseMessageCell>& appearance();
    // Height of the full row: max(avatarSize + 20, messageNameHeight + message part − 10).
    static double cellHeightWithModel(const Model& model);

    void setModel(const Model& model) override;
    void layoutSubviews() override;

    // The sender's name and avatar from the chat-user cache or the app server.
    void addSelfServerUserInfoWithModel(const Model& model);

    double avatarSize() const { return avatarSize_; }
    void setAvatarSize(double v);
    double avatarCornerRadius() const { return avatarCornerRadius_; }
    void setAvatarCornerRadius(double v);
    const ui::UIColor& messageNameColor() const { return messageNameColor_; }
    void setMessageNameColor(ui::UIColor v);
    const ui::UIFont& messageNameFont() const { return messageNameFont_; }
    void setMessageNameFont(ui::UIFont v);
    double messageNameHeight() const { return messageNameHeight_; }
    void setMessageNameHeight(double v);
    bool messageNameIsHidden() const { return messageNameIsHidden_; }
    void setMessageNameIsHidden(bool v);

    Constraint avatarWidthConstraint, nameHeightConstraint;
    // The width limit of a picture bubble, replaced at each layout pass.
    Constraint imageWidthLimitConstraint;

protected:
    void configureLayoutConstraintsWithModel(bool isSender);
    void configureSendLayoutConstraints();
    void configureRecvLayoutConstraints();

private:
    double avatarSize_ = 0, avatarCornerRadius_ = 0, messageNameHeight_ = 0;
    ui::UIColor messageNameColor_ = ui::UIColor::grayColor();
    ui::UIFont messageNameFont_ = ui::UIFont::systemFontOfSize(10);
    bool messageNameIsHidden_ = false;
};
