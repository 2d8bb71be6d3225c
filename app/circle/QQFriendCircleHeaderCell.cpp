/*
 * Shows the member's wall, avatar and nickname in the feed's first row. The frames are fixed once
 * in initialize from the screen width; assignWithUserName then fills in the content and keeps the
 * user name, which a tap on the avatar hands to the clickAvatar block.
 */
#include "circle/QQFriendCircleHeaderCell.h"

#include "platform/ui/UIScreen.h"

using namespace ui;

// A width of 384 gives h = 288, then 288 + (60 - 34) + 10 = 324.
double QQFriendCircleHeaderCell::heightForWidth(double width) {
    const double h = width * 0.25 * 3;
    return h + (h / 24 * 5 - 34) + 10;
}

std::shared_ptr<QQFriendCircleHeaderCell> QQFriendCircleHeaderCell::cellWithTableView(
    const std::shared_ptr<UITableView>& table) {
    auto cell = std::dynamic_pointer_cast<QQFriendCircleHeaderCell>(table->dequeueReusableCellWithIdentifier(kReuse));
    if (!cell) cell = makeCell<QQFriendCircleHeaderCell>(UITableViewCellStyleDefault, kReuse);
    return cell;
}

void QQFriendCircleHeaderCell::initialize() {
    UITableViewCell::initialize();
    // Read once per cell, so a later change of screen width does not move the views.
    const double W = UIScreen::mainScreen()->bounds().size.width;
    const double h = W * 0.75;  // the wall; the avatar hangs 34 below it
    BGImageView = UIImageView::initWithFrame(CGRectMake(0, 0, W, h));
    BGImageView->setContentMode(UIViewContentModeScaleAspectFill);
    BGImageView->setBackgroundColor(UIColor::colorWithWhite(0.8, 1));
    BGImageView->setAccessibilityIdentifier("circleWall");
    const double side = 70;
    avatarBtn = UIButton::buttonWithType(UIButtonTypeCustom);
    // For W = 384 the avatar starts at (302, 252) and ends at y = 322, which is 34 below the wall.
    avatarBtn->setFrame(CGRectMake(W - side - 12, h - side + 34, side, side));
    avatarBtn->setBackgroundColor(UIColor::whiteColor());
    avatarBtn->setAccessibilityIdentifier("circleAvatar");
    avatarBtn->addTarget(selfAs<QQFriendCircleHeaderCell>(), &QQFriendCircleHeaderCell::avatarBtnClick,
                         UIControlEventTouchUpInside);
    // The label ends 12 left of the avatar: for W = 384 it runs from 12 to 290.
    nickLabel = UILabel::initWithFrame(CGRectMake(12, h - 30, W - side - 36, 22));
    nickLabel->setFont(UIFont::boldSystemFontOfSize(17));
    nickLabel->setTextColor(UIColor::whiteColor());
    nickLabel->setTextAlignment(NSTextAlignmentRight);
    nickLabel->setAccessibilityIdentifier("circleNickname");
    // The wall goes in first because later subviews are drawn over earlier ones.
    contentView()->addSubview(BGImageView);
    contentView()->addSubview(nickLabel);
    contentView()->addSubview(avatarBtn);
}

void QQFriendCircleHeaderCell::assignWithUserName(const std::string& name, const std::string& nickName,
                                                  const std::shared_ptr<UIImage>& userIcon,
                                                  const std::shared_ptr<UIImage>& bgWall) {
    // Aspect fill can draw the image beyond the view's bounds, so without clipping the wall could
    // spill over the row.
    BGImageView->setClipsToBounds(true);
    avatarBtn->layer()->borderWidth = 1;
    avatarBtn->layer()->borderColor = UIColor::lightGrayColor();
    userName = name;
    BGImageView->setImage(bgWall);
    nickLabel->setText(nickName);
    avatarBtn->setBackgroundImage(userIcon, UIControlStateNormal);
}

void QQFriendCircleHeaderCell::avatarBtnClick() {
    // Calling an empty std::function would throw, hence the test.
    if (clickAvatar) clickAvatar(userName);
}
