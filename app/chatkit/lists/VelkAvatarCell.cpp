/*
 * Builds the avatar part of a table row and keeps it right as the row is reused, selected and laid
 * out. Initialisation creates the avatar and then calls the subclass's setupSubview, the place to
 * pass two sets of left constraints to setTextLeftConstraints. From then on showAvatar_ tells
 * which set is in force, and setShowAvatar swaps them.
 */
#include "chatkit/lists/VelkAvatarCell.h"

#include <utility>

#include "chatkit/messages/VelkImageView.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/packages/ImageLoader.h"

using namespace ui;

namespace {

constexpr const char* kNullText = "<null>";

bool endsWith(const std::string& text, const std::string& tail) {
    // The size test must come first, or the subtraction would wrap for a text shorter than the
    // tail. "a/<null>" matches the tail "<null>", while "null>" is too short.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void VelkAvatarCell::initialize() {
    UITableViewCell::initialize();
    avatarView = VelkImageView::init();
    avatarView->imageView->layer()->cornerRadius = 5;
    avatarView->imageView->setClipsToBounds(true);
    avatarView->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView()->addSubview(avatarView);
    setupSubview();
}

void VelkAvatarCell::setTextLeftConstraints(std::vector<std::shared_ptr<NSLayoutConstraint>> withAvatar,
                                            std::vector<std::shared_ptr<NSLayoutConstraint>> withoutAvatar) {
    withAvatar_ = std::move(withAvatar);
    withoutAvatar_ = std::move(withoutAvatar);
    // Sets from an earlier call are not taken out of the content view, so a cell should call this
    // once.
    contentView()->addConstraints(showAvatar_ ? withAvatar_ : withoutAvatar_);
}

void VelkAvatarCell::setShowAvatar(bool show) {
    if (show == showAvatar_) return;
    showAvatar_ = show;
    avatarView->setHidden(!show);
    const auto c = contentView();
    // The old set goes before the new one is added, so the text is never tied to two left edges at
    // once.
    c->removeConstraints(show ? withoutAvatar_ : withAvatar_);
    c->addConstraints(show ? withAvatar_ : withoutAvatar_);
    setNeedsLayout();
}

void VelkAvatarCell::showAvatarOf(const std::string& address) {
    if (!address.empty() && !endsWith(address, kNullText))
        ImageLoader::setImageWithURL(avatarView->imageView, address, UIImage::imageNamed("user"), ImageLoaderRefreshCached);
    else
        showPlaceholderAvatar();
}

void VelkAvatarCell::showPlaceholderAvatar() {
    ImageLoader::cancelCurrentImageLoad(avatarView->imageView);
    avatarView->setImage(UIImage::imageNamed("user"));
}

void VelkAvatarCell::layoutSubviews() {
    UITableViewCell::layoutSubviews();
    for (const auto& view : subviews())
        if (view->className() == "UITableViewCellDeleteConfirmationView" && !view->subviews().empty())
            view->subviews().front()->setBackgroundColor(UIColor::colorWithRed(0.133, 0.639, 0.573, 1));
}

void VelkAvatarCell::keepBadgeRed() {
    // avatarView is null until initialize has run, and a selection change could come before that.
    if (avatarView && avatarView->badge() != 0) avatarView->badgeView->setBackgroundColor(UIColor::redColor());
}

void VelkAvatarCell::setSelected(bool selected, bool animated) {
    UITableViewCell::setSelected(selected, animated);
    keepBadgeRed();
}

void VelkAvatarCell::setHighlighted(bool highlighted, bool animated) {
    UITableViewCell::setHighlighted(highlighted, animated);
    keepBadgeRed();
}
