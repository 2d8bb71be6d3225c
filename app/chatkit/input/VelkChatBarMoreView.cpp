/*
 * Lays out action buttons in a paged grid and passes taps to a weakly held delegate. There is no
 * separate item list: an item's index is its button's tag minus kTagBase, lookups search the
 * scroll view's children for that tag, and maxIndex_ holds the last index, so tags and maxIndex_
 * have to change together. initialize() creates the scroll view before the first button, which is
 * added to it. Adding or removing an item goes through applyHeight, which refits panel, scroll
 * view and page control.
 */
#include "chatkit/input/VelkChatBarMoreView.h"

#include <cmath>

namespace {
// Built on first use, so the default can be read or replaced whatever order the program's globals
// start in.
ui::UIColor& defaultBackground() {
    static ui::UIColor colour = ui::UIColor::whiteColor();
    return colour;
}
}  // namespace

namespace ui {
// Works on a copy of the list, because each removal changes the parent's own list of subviews.
void removeAllSubview(const std::shared_ptr<UIView>& view) {
    for (const auto& sub : std::vector(view->subviews())) sub->removeFromSuperview();
}
}  // namespace ui

using namespace ui;

std::shared_ptr<VelkChatBarMoreView> VelkChatBarMoreView::initWithFrame(CGRect frame, std::int32_t type) {
    return makeView<VelkChatBarMoreView>(frame, type);
}

void VelkChatBarMoreView::setDefaultMoreViewBackgroundColor(const UIColor& color) { defaultBackground() = color; }

// The children are built here and not in the constructor, since they take a shared pointer to this
// view as target and delegate, which does not exist yet during construction.
void VelkChatBarMoreView::initialize() {
    UIView::initialize();
    setMoreViewBackgroundColor(defaultBackground());
    setupSubviewsForType(type_);
}

// Without a colour the stored value becomes empty and the background stays as it was.
void VelkChatBarMoreView::setMoreViewBackgroundColor(const std::optional<UIColor>& color) {
    moreViewBackgroundColor_ = color;
    if (color) setBackgroundColor(*color);
}

// Four columns leave five equal gaps. At width 320 the gap is (320 − 200) / 5 = 24, so index 5
// (row 1, column 1) is at (98, 80), and index 9 (page 1, row 0, column 1) at (418, 10).
CGPoint VelkChatBarMoreView::originForIndex(std::int64_t index) const {
    const double w = frame().size.width, gap = (w - 4 * kItemSize) / 5;
    const std::int64_t page = index / 8, row = (index % 8) / 4, column = index % 4;
    return {double(page) * w + gap * double(column + 1) + kItemSize * double(column), 10 + 70 * double(row)};
}

std::shared_ptr<UIButton> VelkChatBarMoreView::makeButton(std::int64_t index, std::shared_ptr<UIImage> image,
                                                          std::shared_ptr<UIImage> highlighted) {
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame({originForIndex(index), {kItemSize, kItemSize}});
    button->setImage(std::move(image), UIControlStateNormal);
    button->setImage(std::move(highlighted), UIControlStateHighlighted);
    button->setTag(kTagBase + long(index));
    scrollview_->addSubview(button);
    return button;
}

// Calls must come in ascending index order, as maxIndex_ simply takes the last index given. The
// caption starts 52 below the button's top, 2 under its lower edge.
void VelkChatBarMoreView::addBuiltIn(std::shared_ptr<UIButton>& slot, std::int64_t index, const std::string& caption,
                                     const std::string& picture, void (VelkChatBarMoreView::*action)()) {
    const std::string base = "VelkUIResource.bundle/chatBar_colorMore_" + picture;
    slot = makeButton(index, UIImage::imageNamed(base), UIImage::imageNamed(base + "Selected"));
    slot->addTarget(selfAs<VelkChatBarMoreView>(), action, UIControlEventTouchUpInside);
    slot->setAccessibilityIdentifier("chatMore." + picture);
    const CGPoint at = originForIndex(index);
    auto label = UILabel::initWithFrame(CGRectMake(at.x, at.y + 52, kItemSize, 10));
    label->setText(caption);
    label->setFont(UIFont::systemFontOfSize(10));
    label->setTextColor(UIColor::grayColor());
    label->setTextAlignment(NSTextAlignmentCenter);
    scrollview_->addSubview(label);
    captions_[slot.get()] = label;
    maxIndex_ = index;
}

void VelkChatBarMoreView::setupSubviewsForType(std::int32_t type) {
    const double w = frame().size.width;
    scrollview_ = UIScrollView::initWithFrame(bounds());
    scrollview_->setPagingEnabled(true);
    scrollview_->setShowsHorizontalScrollIndicator(false);
    scrollview_->setShowsVerticalScrollIndicator(false);
    scrollview_->setDelegate(selfAs<VelkChatBarMoreView>());
    addSubview(scrollview_);
    pageControl_ = UIPageControl::initWithFrame(CGRectZero);
    pageControl_->setCurrentPage(0);
    pageControl_->setNumberOfPages(1);
    addSubview(pageControl_);

    addBuiltIn(photoButton_, 0, "图片", "photo", &VelkChatBarMoreView::photoAction);
    addBuiltIn(locationButton_, 1, "位置", "location", &VelkChatBarMoreView::locationAction);
    addBuiltIn(takePicButton_, 2, "拍照", "camera", &VelkChatBarMoreView::takePicAction);
    if (type == 0) {
        addBuiltIn(audioCallButton_, 3, "语音", "audioCall", &VelkChatBarMoreView::audioCallAction);
        addBuiltIn(videoCallButton_, 4, "视频", "videoCall", &VelkChatBarMoreView::videoCallAction);
    }
    // One page wide; applyHeight reads this width back and replaces only the height.
    scrollview_->setContentSize({w, frame().size.height});
    applyHeight(type == 0 ? 150 : type == 1 ? 80 : frame().size.height);
}

void VelkChatBarMoreView::applyHeight(double height) {
    CGRect f = frame();
    f.size.height = height;
    setFrame(f);
    scrollview_->setFrame(CGRectMake(0, 0, f.size.width, height));
    scrollview_->setContentSize({scrollview_->contentSize().width, height});
    pageControl_->setFrame(CGRectMake(0, height - 20, f.size.width, 20));
    pageControl_->setHidden(pageControl_->numberOfPages() < 2);
}

// Index 7 still gives one page, index 8 gives two. applyHeight has to follow: it shows or hides
// the page control by this count and sets the final content height.
void VelkChatBarMoreView::setPages(std::int64_t forIndex) {
    const double w = frame().size.width;
    scrollview_->setContentSize({double(forIndex / 8 + 1) * w, frame().size.height});
    pageControl_->setNumberOfPages(long(forIndex / 8 + 1));
}

std::shared_ptr<UIButton> VelkChatBarMoreView::buttonAtIndex(std::int64_t index) const {
    if (index < 0) return nullptr;
    for (const auto& sub : scrollview_->subviews())
        if (auto button = std::dynamic_pointer_cast<UIButton>(sub); button && button->tag() == kTagBase + long(index))
            return button;
    return nullptr;
}

std::shared_ptr<UILabel> VelkChatBarMoreView::captionForButton(const std::shared_ptr<UIButton>& button) const {
    auto it = captions_.find(button.get());
    return it == captions_.end() ? nullptr : it->second;
}

// The fifth item (index 4) opens the second row and needs 150; below that the present height is
// kept.
void VelkChatBarMoreView::insertItemWithImage(std::shared_ptr<UIImage> image, std::shared_ptr<UIImage> highlightedImage,
                                              const std::string&) {
    const std::int64_t index = ++maxIndex_;
    auto button = makeButton(index, std::move(image), std::move(highlightedImage));
    button->addTarget(selfAs<VelkChatBarMoreView>(), &VelkChatBarMoreView::itemAction, UIControlEventTouchUpInside);
    setPages(index);
    applyHeight(index >= 4 ? 150 : frame().size.height);
}

void VelkChatBarMoreView::updateItemWithImage(std::shared_ptr<UIImage> image, std::shared_ptr<UIImage> highlightedImage,
                                              const std::string&, std::int64_t index) {
    auto button = buttonAtIndex(index);
    if (!button) return;
    button->setImage(std::move(image), UIControlStateNormal);
    button->setImage(std::move(highlightedImage), UIControlStateHighlighted);
}

// Later items move down one place, in ascending order, so that each takes a tag its predecessor
// has already left. Removing 1 from 0 to 4 turns 2, 3, 4 into 1, 2, 3 and leaves maxIndex_ at 3,
// which brings the height to 80. An unknown index changes nothing.
void VelkChatBarMoreView::removeItematIndex(std::int64_t index) {
    auto removed = buttonAtIndex(index);
    if (!removed) return;
    for (std::int64_t i = index + 1; i <= maxIndex_; ++i) {
        auto moving = buttonAtIndex(i);
        if (!moving) continue;
        const CGPoint to = originForIndex(i - 1);
        moving->setFrame({to, moving->frame().size});
        moving->setTag(kTagBase + long(i - 1));
        if (auto caption = captionForButton(moving)) caption->setFrame(CGRectMake(to.x, to.y + 52, kItemSize, 10));
        setPages(i - 1);
    }
    --maxIndex_;
    if (auto caption = captionForButton(removed)) caption->removeFromSuperview();
    // The map is keyed by raw pointer, so an entry left behind could match a later button
    // allocated at the same address.
    captions_.erase(removed.get());
    applyHeight(maxIndex_ >= 4 ? 150 : 80);
    removed->removeFromSuperview();
}

// Offset 640 at width 320 gives page 2; a negative offset or a zero width gives page 0.
void VelkChatBarMoreView::scrollViewDidEndDecelerating(const Scroll& scroll) {
    const double w = scroll->frame().size.width;
    const double x = scroll->contentOffset().x;
    pageControl_->setCurrentPage(x <= 0 || w <= 0 ? 0 : long(std::trunc(x / w)));
}

void VelkChatBarMoreView::photoAction() {
    if (auto d = delegate()) d->moreViewPhotoAction(selfAs<VelkChatBarMoreView>());
}
void VelkChatBarMoreView::locationAction() {
    if (auto d = delegate()) d->moreViewLocationAction(selfAs<VelkChatBarMoreView>());
}
void VelkChatBarMoreView::takePicAction() {
    if (auto d = delegate()) d->moreViewTakePicAction(selfAs<VelkChatBarMoreView>());
}
void VelkChatBarMoreView::audioCallAction() {
    if (auto d = delegate()) d->moreViewAudioCallAction(selfAs<VelkChatBarMoreView>());
}
void VelkChatBarMoreView::videoCallAction() {
    if (auto d = delegate()) d->moreViewVideoCallAction(selfAs<VelkChatBarMoreView>());
}
// The index is read from the tag at the time of the tap, so it follows earlier removals. The first
// item added to a one-to-one panel reports 5.
void VelkChatBarMoreView::itemAction(const std::shared_ptr<UIButton>& sender) {
    if (!sender) return;
    if (auto d = delegate()) d->moreViewDidItemInMoreViewAtIndex(selfAs<VelkChatBarMoreView>(), sender->tag() - kTagBase);
}
