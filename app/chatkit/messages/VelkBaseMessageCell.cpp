/*
 * Builds and fills a chat row whose side is chosen once, during initialization, from whether the
 * cell belongs to the sender. Class-wide defaults are recorded on first use and give
 * cellHeightWithModel its sizes without needing a cell. A cell is set up by initialize, which adds
 * the name label and the constraints, then filled by setModel, while layoutSubviews picks the
 * bubble background and limits the width of a picture. The setters store their value first and
 * then touch views or constraints that already exist, so they work both before and after
 * initialize.
 */
#include "chatkit/messages/VelkBaseMessageCell.h"

#include <algorithm>

#include "platform/ui/packages/ImageLoader.h"

using namespace ui;

namespace {

// True once the defaults are in the appearance proxy. The resetter registered in appearance()
// clears it, so the first call after a reset records them again.
bool baseDefaultsRecorded = false;

// Builds a.aa = b.ba + constant. Offsets grow to the right and downwards, so an inset from a right
// edge takes a negative constant.
std::shared_ptr<NSLayoutConstraint> baseEq(const std::shared_ptr<UIView>& a, NSLayoutAttribute aa,
                                       const std::shared_ptr<UIView>& b, NSLayoutAttribute ba, double constant = 0) {
    return NSLayoutConstraint::constraintWithItem(a, aa, NSLayoutRelationEqual, b, ba, 1, constant);
}

// Compares an attribute with a plain number; with no second view the multiplier scales nothing and
// `value` stands as the constant.
std::shared_ptr<NSLayoutConstraint> baseFixed(const std::shared_ptr<UIView>& a, NSLayoutAttribute aa, double value,
                                          NSLayoutRelation relation = NSLayoutRelationEqual) {
    return NSLayoutConstraint::constraintWithItem(a, aa, relation, nullptr, NSLayoutAttributeNotAnAttribute, 1, value);
}

}  // namespace

ui::UIAppearance<VelkBaseMessageCell>& VelkBaseMessageCell::appearance() {
    // The static initializer runs once, so repeated calls do not pile up resetters.
    static const bool hooked = [] {
        ui::appearance::addResetter([] { baseDefaultsRecorded = false; });
        return true;
    }();
    (void)hooked;
    VelkMessageCell::appearance();
    auto& proxy = UIAppearance<VelkBaseMessageCell>::shared();
    if (!baseDefaultsRecorded) {
        baseDefaultsRecorded = true;
        proxy.set(&VelkBaseMessageCell::setAvatarSize, 30.0);
        proxy.set(&VelkBaseMessageCell::setAvatarCornerRadius, 0.0);
        proxy.set(&VelkBaseMessageCell::setMessageNameColor, UIColor::grayColor());
        proxy.set(&VelkBaseMessageCell::setMessageNameFont, UIFont::systemFontOfSize(10));
        proxy.set(&VelkBaseMessageCell::setMessageNameHeight, 15.0);
        proxy.set(&VelkBaseMessageCell::setMessageNameIsHidden, false);
    }
    return proxy;
}

std::shared_ptr<VelkBaseMessageCell> VelkBaseMessageCell::initWithStyle(UITableViewCellStyle style,
                                                                        std::string reuseIdentifier,
                                                                        const Model& model) {
    return makeMessageCell<VelkBaseMessageCell>(style, std::move(reuseIdentifier), model);
}

void VelkBaseMessageCell::initialize() {
    VelkMessageCell::initialize();
    setBackgroundColor(UIColor::clearColor());
    nameLabel = UILabel::initWithFrame(CGRectZero);
    nameLabel->setBackgroundColor(UIColor::clearColor());
    // Font and colour come from the stored values because a setter called before this point had no
    // label to apply them to.
    nameLabel->setFont(messageNameFont_);
    nameLabel->setTextColor(messageNameColor_);
    contentView()->addSubview(nameLabel);
    // Has to come last: the constraints refer to nameLabel, which must already sit in the content
    // view, and to views this method does not create and expects from the parent's initialize.
    // setModel does not build them again, so a reused cell must get models of the same side.
    configureLayoutConstraintsWithModel(isSenderCell());
}

double VelkBaseMessageCell::cellHeightWithModel(const Model& model) {
    // The two class values, read again only when the class-wide values change.
    static unsigned long generation = ~0ul;
    static double avatar = 30, name = 15;
    auto& proxy = appearance();
    // Compared after appearance() has run, so defaults recorded by that call are already in the
    // proxy. The starting value ~0ul makes the first call read both values.
    if (generation != ui::appearance::generation()) {
        avatar = proxy.value(&VelkBaseMessageCell::setAvatarSize).value_or(30);
        name = proxy.value(&VelkBaseMessageCell::setMessageNameHeight).value_or(15);
        generation = ui::appearance::generation();
    }
    const double part = messagePartHeight<VelkBaseMessageCell>(model);
    // With avatar 30 and name 15, a part of 40 gives max(50, 15 + 30) = 50, so the avatar decides;
    // a part of 60 gives max(50, 15 + 50) = 65.
    return std::max(avatar + 20, name + (part - 10));
}

void VelkBaseMessageCell::configureLayoutConstraintsWithModel(bool isSender) {
    if (isSender)
        configureSendLayoutConstraints();
    else
        configureRecvLayoutConstraints();
}

// Chains from the right edge inwards: avatar, then name and bubble, then the status views. The
// avatar's height equals its width, so setAvatarSize has one constraint to replace. The bubble
// starts where the name label ends, so the name height also moves the bubble. Button, spinner and
// read mark share the same place beside the bubble, which is why setModel has to switch between
// them.
void VelkBaseMessageCell::configureSendLayoutConstraints() {
    const auto content = contentView();
    avatarWidthConstraint = baseFixed(avatarView, NSLayoutAttributeWidth, avatarSize());
    nameHeightConstraint = baseFixed(nameLabel, NSLayoutAttributeHeight, messageNameHeight());
    content->addConstraints({baseEq(avatarView, NSLayoutAttributeTop, content, NSLayoutAttributeTop, 10),
                             baseEq(avatarView, NSLayoutAttributeRight, content, NSLayoutAttributeRight, -10),
                             avatarWidthConstraint,
                             baseEq(avatarView, NSLayoutAttributeHeight, avatarView, NSLayoutAttributeWidth),
                             baseEq(nameLabel, NSLayoutAttributeTop, content, NSLayoutAttributeTop),
                             baseEq(nameLabel, NSLayoutAttributeRight, avatarView, NSLayoutAttributeLeft, -10),
                             nameHeightConstraint,
                             baseEq(bubbleView, NSLayoutAttributeRight, avatarView, NSLayoutAttributeLeft, -10),
                             baseEq(bubbleView, NSLayoutAttributeTop, nameLabel, NSLayoutAttributeBottom),
                             baseEq(statusButton, NSLayoutAttributeRight, bubbleView, NSLayoutAttributeLeft, -10),
                             baseEq(activity, NSLayoutAttributeRight, bubbleView, NSLayoutAttributeLeft, -10),
                             baseEq(hasRead, NSLayoutAttributeRight, bubbleView, NSLayoutAttributeLeft, -10)});
}

// Mirrors the sender layout from the left edge. The status views get no constraints here, as
// setModel drives them for own messages only.
void VelkBaseMessageCell::configureRecvLayoutConstraints() {
    const auto content = contentView();
    avatarWidthConstraint = baseFixed(avatarView, NSLayoutAttributeWidth, avatarSize());
    nameHeightConstraint = baseFixed(nameLabel, NSLayoutAttributeHeight, messageNameHeight());
    content->addConstraints({baseEq(avatarView, NSLayoutAttributeTop, content, NSLayoutAttributeTop, 10),
                             baseEq(avatarView, NSLayoutAttributeLeft, content, NSLayoutAttributeLeft, 10),
                             avatarWidthConstraint,
                             baseEq(avatarView, NSLayoutAttributeHeight, avatarView, NSLayoutAttributeWidth),
                             baseEq(nameLabel, NSLayoutAttributeTop, content, NSLayoutAttributeTop),
                             baseEq(nameLabel, NSLayoutAttributeLeft, avatarView, NSLayoutAttributeRight, 10),
                             nameHeightConstraint,
                             baseEq(bubbleView, NSLayoutAttributeLeft, avatarView, NSLayoutAttributeRight, 10),
                             baseEq(bubbleView, NSLayoutAttributeTop, nameLabel, NSLayoutAttributeBottom)});
}

void VelkBaseMessageCell::setModel(const Model& model) {
    VelkMessageCell::setModel(model);
    if (!model) return;
    if (!model->isSender()) {
        if (!model->avatarURLPath().empty())
            ImageLoader::setImageWithURL(avatarView, model->avatarURLPath(), model->avatarImage(),
                                         ImageLoaderRefreshCached);
        else
            avatarView->setImage(UIImage::imageNamed("user"));
    }
    nameLabel->setText(model->nickname());
    if (model->isSender()) {
        // Hidden first for every status, so a reused cell does not keep the read mark of its
        // previous message; the delivered case may show it again.
        hasRead->setHidden(true);
        switch (model->messageStatus()) {
            case KQMessageDeliveryStatePending:
            case KQMessageDeliveryStateFailed:
                activity->stopAnimating();
                activity->setHidden(true);
                statusButton->setHidden(false);
                break;
            case KQMessageDeliveryStateDelivering:
                statusButton->setHidden(true);
                activity->setHidden(false);
                activity->startAnimating();
                break;
            case KQMessageDeliveryStateDelivered:
                statusButton->setHidden(true);
                activity->stopAnimating();
                if (model->isMessageRead()) hasRead->setHidden(false);
                break;
            default:
                break;
        }
    }
    // Runs after the model's own nickname and avatar are set; called earlier, a name it puts on
    // the label would be overwritten by them.
    addSelfServerUserInfoWithModel(model);
}

void VelkBaseMessageCell::layoutSubviews() {
    VelkMessageCell::layoutSubviews();
    const auto current = model();
    if (!current) return;
    bubbleView->backgroundImageView()->setImage(current->isSender() ? sendBubbleBackgroundImage()
                                                                    : recvBubbleBackgroundImage());
    if (current->bodyType() == 2) {
        const CGSize s = current->thumbnailImageSize();
        // Scales the picture to a height of 120: a 90 x 180 thumbnail gives 90 * 120 / 180 = 60.
        // Wider pictures take 120, and so do sizes with a zero side, which avoids a division by
        // zero and an empty width.
        const double pictureWidth = (s.width > s.height || s.width == 0 || s.height == 0) ? 120 : s.width * 120 / s.height;
        // The limit replaces the one from the previous pass, so limits do not accumulate. It is 20
        // wider than the picture: 60 gives at most 80, and 120 gives at most 140.
        replaceConstraint(imageWidthLimitConstraint,
                          baseFixed(bubbleView, NSLayoutAttributeWidth, pictureWidth + 20, NSLayoutRelationLessThanOrEqual));
    }
}

// Before the constraint exists the value is only stored, and the configure methods read it later.
// Afterwards the width constraint is swapped and the height follows through the square constraint.
void VelkBaseMessageCell::setAvatarSize(double v) {
    avatarSize_ = v;
    if (avatarView && avatarWidthConstraint) replaceConstraint(avatarWidthConstraint, baseFixed(avatarView, NSLayoutAttributeWidth, v));
}
void VelkBaseMessageCell::setAvatarCornerRadius(double v) {
    avatarCornerRadius_ = v;
    if (avatarView) avatarView->layer()->cornerRadius = v;
}
void VelkBaseMessageCell::setMessageNameColor(UIColor v) {
    messageNameColor_ = v;
    if (nameLabel) nameLabel->setTextColor(v);
}
void VelkBaseMessageCell::setMessageNameFont(UIFont v) {
    messageNameFont_ = v;
    if (nameLabel) nameLabel->setFont(v);
}
// Changes this cell alone: cellHeightWithModel reads the class-wide value, so a height set on one
// cell does not alter the computed row height.
void VelkBaseMessageCell::setMessageNameHeight(double v) {
    messageNameHeight_ = v;
    if (nameLabel && nameHeightConstraint) replaceConstraint(nameHeightConstraint, baseFixed(nameLabel, NSLayoutAttributeHeight, v));
}
// A hidden label still takes part in layout, so the bubble stays below the name height and does
// not move up.
void VelkBaseMessageCell::setMessageNameIsHidden(bool v) {
    messageNameIsHidden_ = v;
    if (nameLabel) nameLabel->setHidden(v);
}
