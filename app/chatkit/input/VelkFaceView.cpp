/*
 * Lays out the face panel and passes events between its grid and its delegate. The sets given to
 * setEmotionManagers become selector buttons, and a tap on one loads its set into the grid. What
 * the user picks there comes back through the VelkFacialViewDelegate methods and goes on to the
 * panel's own delegate, which is held weakly, so events are dropped once it is gone. initialize
 * must have run before sets are given, because the selector buttons go into the scroll view it
 * creates.
 */
#include "chatkit/input/VelkFaceView.h"

#include <algorithm>

#include "platform/foundation/Bundle.h"
#include "platform/ui/UIImage.h"

using namespace ui;

std::shared_ptr<VelkFaceView> VelkFaceView::initWithFrame(CGRect frame) { return makeView<VelkFaceView>(frame); }

void VelkFaceView::initialize() {
    UIView::initialize();
    facialView_ = VelkFacialView::initWithFrame(CGRectMake(0, 0, frame().size.width, kGridHeight));
    facialView_->setDelegate(selfAs<VelkFaceView>());
    addSubview(facialView_);
    setupButtom();
}

void VelkFaceView::setupButtom() {
    // A frame 200 high leaves a strip of 50; one lower than the grid gives 0 instead of a negative
    // height.
    const double w = frame().size.width, stripHeight = std::max(0.0, frame().size.height - kGridHeight);
    currentIndex_ = kSelectorTagBase;
    selector_ = UIScrollView::initWithFrame(CGRectMake(0, kGridHeight, w * 4 / 5, stripHeight));
    selector_->setShowsHorizontalScrollIndicator(false);
    addSubview(selector_);
    setupButtonScrollView();
    sendButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    sendButton_->setFrame(CGRectMake(w * 4 / 5, kGridHeight, w / 5, stripHeight));
    sendButton_->setBackgroundColor(UIColor::colorWithRed(30 / 255.0, 167 / 255.0, 252 / 255.0, 1));
    sendButton_->setTitle(platform::Bundle::mainBundle()->localizedStringForKey("send", "", ""), UIControlStateNormal);
    sendButton_->addTarget(selfAs<VelkFaceView>(), &VelkFaceView::sendAction, UIControlEventTouchUpInside);
    addSubview(sendButton_);
}

void VelkFaceView::setupButtonScrollView() {
    // Loops over a copy, since removing a view changes the subview list. Subviews with tags below
    // the base are not selector buttons and stay.
    for (const auto& sub : std::vector(selector_->subviews()))
        if (sub->tag() >= kSelectorTagBase) sub->removeFromSuperview();
    const std::size_t n = emotionManagers_.size();
    if (n <= 1) {
        selector_->setContentSize({0, 0});
        return;
    }
    const double s = selector_->frame().size.width, h = selector_->frame().size.height;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& set = emotionManagers_[i];
        auto button = UIButton::buttonWithType(UIButtonTypeCustom);
        // Each button takes a quarter of the strip: at a strip width of 256 it is 64 wide, so four
        // sets fit, and five give a content width of 320 that scrolls.
        button->setFrame(CGRectMake(double(i) * s / 4, 0, s / 4, h));
        if (set->emotionType == VelkEmotionManager::kEmoji) {
            if (i < set->emotions.size()) button->setTitle(set->emotions[i], UIControlStateNormal);
        } else if (!set->emotions.empty()) {
            button->setImage(UIImage::imageNamed(set->emotions.front()), UIControlStateNormal);
            button->setImageEdgeInsets({5, 5, 5, 5});
            button->imageView()->setContentMode(UIViewContentModeScaleAspectFit);
        }
        button->setBackgroundColor(UIColor::clearColor());
        button->layer()->borderWidth = 0.5;
        button->layer()->borderColor = UIColor::whiteColor();
        // The tag carries the position in emotionManagers_; selectorAction subtracts the base
        // again, so 1002 means the third set.
        button->setTag(kSelectorTagBase + long(i));
        button->addTarget(selfAs<VelkFaceView>(), &VelkFaceView::selectorAction, UIControlEventTouchUpInside);
        selector_->addSubview(button);
    }
    selector_->setContentSize({double(n) * s / 4, h});
}

void VelkFaceView::setEmotionManagers(std::vector<std::shared_ptr<VelkEmotionManager>> sets) {
    emotionManagers_ = std::move(sets);
    setupButtonScrollView();
}

bool VelkFaceView::stringIsFace(const std::string& text) const {
    // Compares the whole string with the grid's own list; sets that are only in emotionManagers_
    // are not searched.
    const auto& faces = facialView_->faces();
    return std::find(faces.begin(), faces.end(), text) != faces.end();
}

void VelkFaceView::willMoveToSuperview(const std::shared_ptr<UIView>& superview) {
    UIView::willMoveToSuperview(superview);
    // The superview is null when the panel is being removed, and then nothing is loaded.
    if (superview) reloadEmotionData();
}

void VelkFaceView::reloadEmotionData() {
    const long index = currentIndex_ - kSelectorTagBase;
    // With no sets yet the grid keeps its content, so sets given after the panel was put into a
    // view need another call to this method.
    if (index < 0 || std::size_t(index) >= emotionManagers_.size()) return;
    facialView_->loadFacialView(emotionManagers_[std::size_t(index)], {frame().size.width, kGridHeight});
}

void VelkFaceView::selectorAction(const std::shared_ptr<UIButton>& sender) {
    if (!sender) return;
    const long index = sender->tag() - kSelectorTagBase;
    if (index < 0 || std::size_t(index) >= emotionManagers_.size()) return;
    // currentIndex_ is left as it is, so the choice lasts only until the next reloadEmotionData.
    // The size passed here has no effect, as loadFacialView works from its own frame.
    facialView_->loadFacialView(emotionManagers_[std::size_t(index)], {frame().size.width, kGridHeight});
}

void VelkFaceView::sendAction() { sendFace(); }

void VelkFaceView::selectedFacialView(const std::string& face) {
    if (auto d = delegate()) d->selectedFacialView(face, false);
}

void VelkFaceView::deleteSelected(const std::optional<std::string>& face) {
    if (auto d = delegate()) d->selectedFacialView(face, true);
}

void VelkFaceView::sendFace() {
    if (auto d = delegate()) d->sendFace();
}

void VelkFaceView::sendFace(const std::string& name) {
    if (auto d = delegate()) d->sendFaceWithEmotion(name);
}
