/*
 * Runs the chat input bar: a strip with the text box, the hold-to-talk button and the side
 * buttons, and below it room for the keyboard or one panel. Two methods change the bar's height,
 * willShowInputTextViewToHeight for the strip and willShowBottomHeight for the room below; both
 * keep the bottom edge in place and report the new height to the delegate. activityButtomView_ is
 * the panel now shown, and previousTextViewContentHeight_ the text height the strip was last
 * fitted to. Typed text leaves through plainTextWithEscapes, which turns inline face pictures back
 * into their escapes.
 */
#include "chatkit/input/VelkChatToolbar.h"
#include "chatkit/util/Localized.h"

#include <algorithm>
#include <cmath>

#include "chatkit/input/KQTextAttachment.h"
#include "chatkit/input/VelkEmoji.h"
#include "chatkit/input/VelkEmotionEscape.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NSValue.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"

using namespace ui;

namespace {

using velkchat::localized;

// The .0 matters: in whole numbers 240 / 255 would be 0.
const UIColor kPanelColour = UIColor::colorWithRed(240 / 255.0, 242 / 255.0, 247 / 255.0, 1);

}  // namespace

// ---- Construction ---------------------------------------------------------------------------

VelkChatToolbar::VelkChatToolbar(double horizontalPadding, double verticalPadding, double minHeight, double maxHeight,
                                 std::int32_t type)
    : chatBarType_(type),
      horizontalPadding_(horizontalPadding),
      verticalPadding_(verticalPadding),
      inputViewMinHeight_(minHeight),
      inputViewMaxHeight_(maxHeight) {}

// Raises a low frame so that the text box, which gets the height less both paddings, starts at its
// minimum or more. With the defaults that is 2 × 5 + 36 = 46.
std::shared_ptr<VelkChatToolbar> VelkChatToolbar::initWithFrame(CGRect frame, double horizontalPadding,
                                                                double verticalPadding, double inputViewMinHeight,
                                                                double inputViewMaxHeight, std::int32_t type) {
    frame.size.height = std::max(frame.size.height, 2 * verticalPadding + inputViewMinHeight);
    return makeView<VelkChatToolbar>(frame, horizontalPadding, verticalPadding, inputViewMinHeight, inputViewMaxHeight,
                                     type);
}

std::shared_ptr<VelkChatToolbar> VelkChatToolbar::initWithFrame(CGRect frame, std::int32_t type) {
    return initWithFrame(frame, 8, 5, 36, 150, type);
}

std::shared_ptr<VelkChatToolbar> VelkChatToolbar::initWithFrame(CGRect frame) { return initWithFrame(frame, 1); }

// The text view is shared and may outlive the bar, so its delegate is cleared here.
VelkChatToolbar::~VelkChatToolbar() {
    platform::NotificationCenter::defaultCenter().removeObserver(keyboardObserver_);
    delegate_.reset();
    if (inputTextView_) inputTextView_->setDelegate(nullptr);
}

// The observer holds the bar weakly. A strong pointer would keep the bar alive through the
// notification centre, and the destructor that removes the observer would not run.
void VelkChatToolbar::initialize() {
    UIView::initialize();
    defaultEmoji_ = VelkEmoji::allEmoji();
    std::weak_ptr<VelkChatToolbar> weak = selfAs<VelkChatToolbar>();
    keyboardObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        UIKeyboardWillChangeFrameNotification, nullptr, nullptr, [weak](const platform::Notification& n) {
            if (auto self = weak.lock()) self->keyboardWillChangeFrame(n.userInfo);
        });
    setupSubviews();
}

// The order matters. The left items set the text box's left edge, the record button then copies
// that frame, and the right items trim both, so the two controls cover the same span and can be
// swapped by hiding one of them.
void VelkChatToolbar::setupSubviews() {
    auto self = selfAs<VelkChatToolbar>();
    const CGRect b = bounds();
    backgroundImageView_ = UIImageView::initWithFrame(b);
    backgroundImageView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    backgroundImageView_->setBackgroundColor(UIColor::clearColor());
    backgroundImageView_->setImage(
        UIImage::imageNamed("VelkUIResource.bundle/messageToolbarBg")->stretchableImageWithLeftCapWidth(0, 10));
    addSubview(backgroundImageView_);

    toolbarView_ = UIView::initWithFrame(b);
    toolbarView_->setBackgroundColor(UIColor::clearColor());
    addSubview(toolbarView_);
    toolbarBackgroundImageView_ = UIImageView::initWithFrame(CGRectMake(0, 0, b.size.width, b.size.height));
    toolbarBackgroundImageView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    toolbarBackgroundImageView_->setBackgroundColor(UIColor::clearColor());
    toolbarView_->addSubview(toolbarBackgroundImageView_);

    inputTextView_ = VelkTextView::initWithFrame(CGRectMake(horizontalPadding_, verticalPadding_,
                                                            b.size.width - 2 * verticalPadding_,
                                                            b.size.height - 2 * verticalPadding_));
    inputTextView_->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    inputTextView_->setScrollEnabled(true);
    inputTextView_->setReturnKeyType(UIReturnKeySend);
    // The keyboard's return key is disabled while the box is empty; the newline branch of
    // textViewShouldChangeTextInRange does not test for text itself.
    inputTextView_->setEnablesReturnKeyAutomatically(true);
    inputTextView_->setAccessibilityIdentifier("chatBar.input");
    inputTextView_->setPlaceHolder(localized("message.toolBar.inputPlaceHolder"));
    inputTextView_->setDelegate(self);
    inputTextView_->setBackgroundColor(UIColor::clearColor());
    inputTextView_->layer()->borderColor = UIColor::colorWithWhite(0.8, 1);
    inputTextView_->layer()->borderWidth = 0.65;
    inputTextView_->layer()->cornerRadius = 6;
    toolbarView_->addSubview(inputTextView_);
    // The starting point for later height changes: willShowInputTextViewToHeight moves the frames
    // by the difference from this value, so it has to be measured before any text arrives.
    previousTextViewContentHeight_ = contentHeightOf(inputTextView_);

    styleButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    styleButton_->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    styleButton_->setImage(UIImage::imageNamed("pic_voicebox"), UIControlStateNormal);
    styleButton_->setImage(UIImage::imageNamed("VelkUIResource.bundle/chatBar_keyboard"), UIControlStateSelected);
    styleButton_->addTarget(self, &VelkChatToolbar::styleButtonAction, UIControlEventTouchUpInside);
    styleButton_->setAccessibilityIdentifier("chatBar.voice");
    setInputViewLeftItems({VelkChatToolbarItem::initWithButton(styleButton_, nullptr)});

    recordButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    recordButton_->setFrame(inputTextView_->frame());
    recordButton_->titleLabel()->setFont(UIFont::systemFontOfSize(15));
    recordButton_->setTitleColor(UIColor::darkGrayColor(), UIControlStateNormal);
    recordButton_->setBackgroundImage(
        UIImage::imageNamed("VelkUIResource.bundle/chatBar_recordBg")->stretchableImageWithLeftCapWidth(10, 10),
        UIControlStateNormal);
    recordButton_->setBackgroundImage(
        UIImage::imageNamed("VelkUIResource.bundle/chatBar_recordSelectedBg")->stretchableImageWithLeftCapWidth(10, 10),
        UIControlStateHighlighted);
    recordButton_->setTitle(localized("message.toolBar.record.touch"), UIControlStateNormal);
    recordButton_->setTitle(localized("message.toolBar.record.send"), UIControlStateHighlighted);
    recordButton_->setHidden(true);
    // Touch down starts a recording, release inside finishes it and release outside cancels it.
    // The two drag events let the delegate follow the finger across the button's edge in between.
    recordButton_->addTarget(self, &VelkChatToolbar::recordButtonTouchDown, UIControlEventTouchDown);
    recordButton_->addTarget(self, &VelkChatToolbar::recordButtonTouchUpOutside, UIControlEventTouchUpOutside);
    recordButton_->addTarget(self, &VelkChatToolbar::recordButtonTouchUpInside, UIControlEventTouchUpInside);
    recordButton_->addTarget(self, &VelkChatToolbar::recordDragOutside, UIControlEventTouchDragExit);
    recordButton_->addTarget(self, &VelkChatToolbar::recordDragInside, UIControlEventTouchDragEnter);
    recordButton_->setAccessibilityIdentifier("chatBar.record");
    toolbarView_->addSubview(recordButton_);

    faceButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    faceButton_->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    faceButton_->setImage(UIImage::imageNamed("VelkUIResource.bundle/chatBar_face"), UIControlStateNormal);
    faceButton_->setImage(UIImage::imageNamed("VelkUIResource.bundle/chatBar_faceSelected"), UIControlStateHighlighted);
    faceButton_->setImage(UIImage::imageNamed("VelkUIResource.bundle/chatBar_keyboard"), UIControlStateSelected);
    faceButton_->addTarget(self, &VelkChatToolbar::faceButtonAction, UIControlEventTouchUpInside);
    faceButton_->setAccessibilityIdentifier("chatBar.face");
    // Asking for the panel here creates it, placed under the strip but not yet added to the bar;
    // willShowBottomView adds it when its button is tapped.
    auto faceItem = VelkChatToolbarItem::initWithButton(faceButton_, faceView());

    moreButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    moreButton_->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    moreButton_->setImage(UIImage::imageNamed("chatBar_more"), UIControlStateNormal);
    moreButton_->setImage(UIImage::imageNamed("chatBar_moreSelected"), UIControlStateHighlighted);
    moreButton_->setImage(UIImage::imageNamed("chatBar_keyboard"), UIControlStateSelected);
    moreButton_->addTarget(self, &VelkChatToolbar::moreButtonAction, UIControlEventTouchUpInside);
    moreButton_->setAccessibilityIdentifier("chatBar.more");
    auto moreItem = VelkChatToolbarItem::initWithButton(moreButton_, moreView());

    setInputViewRightItems({faceItem, moreItem});
}

// ---- Items and panels -----------------------------------------------------------------------

void VelkChatToolbar::layoutItems(const std::vector<std::shared_ptr<VelkChatToolbarItem>>& items, bool left) {
    auto& kept = left ? leftItems_ : rightItems_;
    // The old items' buttons and panels leave their parents first; otherwise replaced buttons
    // would stay on the strip under the new ones.
    for (const auto& item : kept) {
        item->button()->removeFromSuperview();
        if (item->button2View()) item->button2View()->removeFromSuperview();
    }
    kept.clear();
    const double stripHeight = toolbarView_->frame().size.height, stripWidth = toolbarView_->frame().size.width;
    // x is the edge the next button is placed against. It moves inwards past each button and its
    // padding, and ends as the edge of the text box on this side.
    double x = left ? horizontalPadding_ : stripWidth - horizontalPadding_;
    // Right items are placed from the right edge inwards, the last one first.
    std::vector<std::shared_ptr<VelkChatToolbarItem>> order(items);
    if (!left) std::reverse(order.begin(), order.end());
    for (const auto& item : order) {
        // Entries without a button are dropped, which is why the other methods can use
        // item->button() on the kept lists without a check.
        if (!item || !item->button()) continue;
        const auto& button = item->button();
        const CGSize size = button->frame().size;
        // A button with no size becomes a square as high as the strip less its paddings. In a 320
        // × 46 strip with paddings 8 and 5, one such button on the left and two on the right are
        // 36 wide, at x 8, 232 and 276, and the text box runs from 52 to 224.
        const double height = size.height > 0 ? size.height : stripHeight - 2 * verticalPadding_;
        const double width = size.width > 0 ? size.width : height;
        const double y = (stripHeight - height) / 2;
        button->setFrame(CGRectMake(left ? x : x - width, y, width, height));
        toolbarView_->addSubview(button);
        kept.push_back(item);
        x += left ? width + horizontalPadding_ : -(width + horizontalPadding_);
    }
    // Restores the caller's left-to-right order, since the buttons were placed in reverse.
    if (!left) std::reverse(kept.begin(), kept.end());
    // A left layout moves the left edge and keeps the right one; a right layout does the opposite,
    // so either side can be set again alone. The record button is still null when setupSubviews
    // lays out the left items.
    for (const auto& view : {std::static_pointer_cast<UIView>(inputTextView_), std::static_pointer_cast<UIView>(recordButton_)}) {
        if (!view) continue;
        CGRect f = view->frame();
        if (left) {
            const double right = CGRectGetMaxX(f);
            f.origin.x = x;
            f.size.width = right - x;
        } else {
            f.size.width = x - f.origin.x;
        }
        view->setFrame(f);
    }
}

void VelkChatToolbar::setInputViewLeftItems(const std::vector<std::shared_ptr<VelkChatToolbarItem>>& items) {
    layoutItems(items, true);
}

void VelkChatToolbar::setInputViewRightItems(const std::vector<std::shared_ptr<VelkChatToolbarItem>>& items) {
    layoutItems(items, false);
}

std::shared_ptr<UIView> VelkChatToolbar::faceView() {
    if (!faceView_) {
        auto face = VelkFaceView::initWithFrame(
            CGRectMake(0, CGRectGetMaxY(toolbarView_->frame()), frame().size.width, 180));
        face->setDelegate(selfAs<VelkChatToolbar>());
        face->setBackgroundColor(kPanelColour);
        // The flexible top margin keeps the panel at the same distance from the bar's bottom, so
        // it stays under the strip when the strip grows with the text.
        face->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
        faceView_ = face;
    }
    return faceView_;
}

std::shared_ptr<UIView> VelkChatToolbar::moreView() {
    if (!moreView_) {
        // The 80 is only a starting height: the panel sets its own during creation, 150 for type
        // 0, and willShowBottomView reads it when the panel opens.
        auto more = VelkChatBarMoreView::initWithFrame(
            CGRectMake(0, CGRectGetMaxY(toolbarView_->frame()), frame().size.width, 80), chatBarType_);
        more->setBackgroundColor(kPanelColour);
        more->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
        // Panel taps reach the bar's delegate only if that object also implements the panel's
        // interface; otherwise the cast gives null. During setupSubviews there is usually no
        // delegate yet, and setDelegate passes it on later.
        more->setDelegate(std::dynamic_pointer_cast<VelkChatBarMoreViewDelegate>(delegate()));
        moreView_ = more;
    }
    return moreView_;
}

// The overlay is created on first use and handed to the delegate with each recording event; the
// bar itself adds it to no view.
std::shared_ptr<UIView> VelkChatToolbar::recordView() {
    if (!recordView_) recordView_ = VelkRecordView::initWithFrame(CGRectMake(90, 130, 140, 140));
    return recordView_;
}

// The item is updated as well, because panelButtonAction opens the view held by the item, not
// faceView_. A panel already open stays until the next change of bottom view.
void VelkChatToolbar::setFaceView(std::shared_ptr<UIView> view) {
    faceView_ = std::move(view);
    for (const auto& item : rightItems_)
        if (item->button() == faceButton_) item->setButton2View(faceView_);
}

void VelkChatToolbar::setMoreView(std::shared_ptr<UIView> view) {
    moreView_ = std::move(view);
    for (const auto& item : rightItems_)
        if (item->button() == moreButton_) item->setButton2View(moreView_);
}

void VelkChatToolbar::setDelegate(const std::shared_ptr<KQChatToolbarDelegate>& delegate) {
    delegate_ = delegate;
    if (auto more = std::dynamic_pointer_cast<VelkChatBarMoreView>(moreView_))
        more->setDelegate(std::dynamic_pointer_cast<VelkChatBarMoreViewDelegate>(delegate));
}

// Closes an open panel as well as the keyboard, and deselects the right buttons so that they
// match. The left buttons are left alone, so voice mode survives.
bool VelkChatToolbar::endEditing(bool force) {
    const bool result = UIView::endEditing(force);
    for (const auto& item : rightItems_) item->button()->setSelected(false);
    willShowBottomView(nullptr);
    return result;
}

// Reads recordView_ directly, as calling recordView() would create an overlay just to dismiss it.
void VelkChatToolbar::cancelTouchRecord() {
    if (auto overlay = std::dynamic_pointer_cast<VelkRecordView>(recordView_)) {
        overlay->recordButtonTouchUpInside();
        overlay->removeFromSuperview();
    }
}

// ---- Heights --------------------------------------------------------------------------------

double VelkChatToolbar::contentHeightOf(const std::shared_ptr<VelkTextView>& view) const {
    return std::ceil(view->sizeThatFits(view->frame().size).height);
}

// Grows the bar upwards. Going from 36 to 57 moves the top up by 21 and adds 21 to both bar and
// strip; the text box follows through its flexible height. Past the maximum the height stays put
// and the text scrolls inside the box. An unchanged height returns early, so the delegate is not
// called for every keystroke.
void VelkChatToolbar::willShowInputTextViewToHeight(double height) {
    height = std::clamp(height, inputViewMinHeight_, inputViewMaxHeight_);
    if (height == previousTextViewContentHeight_) return;
    const double delta = height - previousTextViewContentHeight_;
    CGRect f = frame();
    f.origin.y -= delta;
    f.size.height += delta;
    setFrame(f);
    CGRect strip = toolbarView_->frame();
    strip.size.height += delta;
    toolbarView_->setFrame(strip);
    previousTextViewContentHeight_ = height;
    if (auto d = delegate()) d->chatToolbarDidChangeFrameToHeight(frame().size.height);
}

// Sets the room below the strip, whatever was there before. A 46 high strip with a 180 high panel
// makes the bar 226 high, and the top is worked out from the old bottom edge. Closing a bar that
// is already only as high as its strip does nothing and tells nobody.
void VelkChatToolbar::willShowBottomHeight(double height) {
    const double target = toolbarView_->frame().size.height + height;
    if (height == 0 && frame().size.height == toolbarView_->frame().size.height) return;
    isShowButtomView_ = height != 0;
    CGRect f = frame();
    f.origin.y = CGRectGetMaxY(f) - target;
    f.size.height = target;
    setFrame(f);
    if (auto d = delegate()) d->chatToolbarDidChangeFrameToHeight(target);
}

// Shows one panel in place of another, or none for null. The early return for the same view is
// needed: the removal near the end would otherwise take out the very panel just added.
void VelkChatToolbar::willShowBottomView(const std::shared_ptr<UIView>& view) {
    if (view == activityButtomView_) return;
    if (view) {
        willShowBottomHeight(view->frame().size.height);
        CGRect f = view->frame();
        f.origin.y = CGRectGetMaxY(toolbarView_->frame());
        view->setFrame(f);
        addSubview(view);
    } else {
        willShowBottomHeight(0);
    }
    if (activityButtomView_) activityButtomView_->removeFromSuperview();
    activityButtomView_ = view;
}

void VelkChatToolbar::keyboardWillChangeFrame(const platform::Value& info) {
    if (!info.is_object()) return;
    const CGRect begin = CGRectValue(info.value(UIKeyboardFrameBeginUserInfoKey, platform::Value()));
    const CGRect end = CGRectValue(info.value(UIKeyboardFrameEndUserInfoKey, platform::Value()));
    // A missing or non-numeric entry counts as 0, which means no animation time and curve 0.
    const auto number = [&](const char* key) {
        return info.contains(key) && info[key].is_number() ? info[key].get<double>() : 0.0;
    };
    const double duration = number(UIKeyboardAnimationDurationUserInfoKey);
    // The curve goes into the animation options from bit 16 up. The clamp to 0–15 keeps it within
    // four bits and rules out a negative value, whose conversion to unsigned would be undefined;
    // curve 7 becomes 7 << 16.
    const unsigned curve = static_cast<unsigned>(std::clamp(number(UIKeyboardAnimationCurveUserInfoKey), 0.0, 15.0));
    const double screenHeight = UIScreen::mainScreen()->bounds().size.height;
    std::weak_ptr<VelkChatToolbar> weak = selfAs<VelkChatToolbar>();
    UIView::animateWithDuration(
        duration, 0, (curve << 16) | UIViewAnimationOptionBeginFromCurrentState,
        [weak, begin, end, screenHeight] {
            auto self = weak.lock();
            if (!self) return;
            // A keyboard frame that begins at the screen's bottom edge is coming up, and one that
            // ends there is going away; any other change is a new height while it is visible.
            if (begin.origin.y == screenHeight) {
                self->willShowBottomHeight(end.size.height);
                // The keyboard takes the panel's place. The panel is removed directly, since
                // willShowBottomView(nullptr) would set the room just made for the keyboard back
                // to 0.
                if (self->activityButtomView_) {
                    self->activityButtomView_->removeFromSuperview();
                    self->activityButtomView_ = nullptr;
                }
            } else if (end.origin.y == screenHeight) {
                self->willShowBottomHeight(0);
            } else {
                self->willShowBottomHeight(end.size.height);
            }
        },
        nullptr);
}

// ---- Text ---------------------------------------------------------------------------------

std::string VelkChatToolbar::plainTextWithEscapes() const {
    const NSAttributedString& text = inputTextView_->attributedText();
    std::string out = text.string();
    const auto& runs = text.runs();
    // From the end, so earlier byte offsets stay valid.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        auto picture = std::dynamic_pointer_cast<KQTextAttachment>(run->attributes.attachment);
        if (!picture) continue;
        const std::string escape = "\\::a" + picture->imageName() + "]";
        std::string replaced;
        // Each attachment character of the run (U+FFFC, 3 bytes) stands for the picture.
        for (std::size_t i = run->begin; i < run->end;) {
            const std::size_t at = i;
            platform::decodeUTF8(out, i);
            replaced += out.compare(at, i - at, "\xEF\xBF\xBC") == 0 ? escape : out.substr(at, i - at);
        }
        out.replace(run->begin, run->end - run->begin, replaced);
    }
    return out;
}

// UIKit does not report text set from code through textViewDidChange, so the strip is shrunk back
// here.
void VelkChatToolbar::clearText() {
    inputTextView_->setText("");
    willShowInputTextViewToHeight(contentHeightOf(inputTextView_));
}

// Inserts a face at the caret or deletes backwards from it. An absent or empty text takes the
// delete path even when isDelete is false.
void VelkChatToolbar::selectedFacialView(const std::optional<std::string>& text, bool isDelete) {
    if (!isDelete && text && !text->empty()) {
        // The caret and the edited copy are both taken before the box is emptied, which would lose
        // them. Afterwards the caret goes behind the insertion: from 3, a picture of length 1 puts
        // it at 4.
        const NSUInteger caret = inputTextView_->selectedRange().location;
        const NSAttributedString inserted = VelkEmotionEscape::attStringFromTextForInputView(*text);
        NSMutableAttributedString edited(inputTextView_->attributedText());
        edited.insertAttributedString(inserted, caret);
        inputTextView_->setText("");
        inputTextView_->setAttributedText(edited);
        inputTextView_->setSelectedRange(NSMakeRange(caret + inserted.length(), 0));
    } else if (inputTextView_->hasText()) {
        // Decided from the units before the caret: a surrogate pair (every keyboard emoji is
        // one) goes whole, anything else (an inline picture too) one unit; nothing at the start.
        const std::u16string units = platform::utf8ToUTF16(inputTextView_->text());
        auto isHigh = [&](NSUInteger i) { return units[i] >= 0xD800 && units[i] <= 0xDBFF; };
        auto isLow = [&](NSUInteger i) { return units[i] >= 0xDC00 && units[i] <= 0xDFFF; };
        // The caret counts UTF-16 units, as does units, and the clamp keeps the lookups below
        // within the string.
        NSUInteger caret = std::min<NSUInteger>(inputTextView_->selectedRange().location, units.size());
        // A caret between the halves of a pair deletes that pair.
        if (caret > 0 && caret < units.size() && isLow(caret) && isHigh(caret - 1)) ++caret;
        if (caret > 0) {
            // For "a" and an emoji stored as a pair, a caret at 3 sees the pair at 1 and 2,
            // removes both units and ends at 1. A caret at 2 has already been moved to 3 and ends
            // the same way.
            const bool pair = caret >= 2 && isLow(caret - 1) && isHigh(caret - 2);
            const NSUInteger count = pair ? 2 : 1;
            NSMutableAttributedString edited(inputTextView_->attributedText());
            edited.deleteCharactersInRange(NSMakeRange(caret - count, count));
            inputTextView_->setAttributedText(edited);
            inputTextView_->setSelectedRange(NSMakeRange(caret - count, 0));
        }
    }
    // Both paths change the text from code, so the height has to be fitted here.
    willShowInputTextViewToHeight(contentHeightOf(inputTextView_));
}

// If the delegate is gone or does not take plain text, the draft stays in the box. The text is
// read before clearText empties it.
void VelkChatToolbar::sendFace() {
    auto d = delegate();
    if (!inputTextView_->hasText() || !d || !d->implementsDidSendText()) return;
    d->didSendText(plainTextWithEscapes());
    clearText();
}

// Sends an animated face as a message of its own: a fixed caption as text, with the name under
// "kq_emotion" beside it. What is typed in the box is neither sent nor cleared.
void VelkChatToolbar::sendFaceWithEmotion(const std::string& name) {
    auto d = delegate();
    if (name.empty() || !d || !d->implementsDidSendTextWithExt()) return;
    d->didSendText("[动画表情]", platform::Value{{"kq_emotion", name}});
    willShowInputTextViewToHeight(contentHeightOf(inputTextView_));
}

// Deselects the side buttons, since the keyboard now replaces whatever they had opened; the panel
// itself is removed by keyboardWillChangeFrame as the keyboard comes up.
std::optional<bool> VelkChatToolbar::textViewShouldBeginEditing(const TextView& view) {
    if (auto d = delegate()) d->inputTextViewWillBeginEditing(std::static_pointer_cast<VelkTextView>(view));
    for (const auto& item : leftItems_) item->button()->setSelected(false);
    for (const auto& item : rightItems_) item->button()->setSelected(false);
    return true;
}

void VelkChatToolbar::textViewDidBeginEditing(const TextView& view) {
    view->becomeFirstResponder();
    if (auto d = delegate()) d->inputTextViewDidBeginEditing(std::static_pointer_cast<VelkTextView>(view));
}

void VelkChatToolbar::textViewDidEndEditing(const TextView& view) { view->resignFirstResponder(); }

// Return sends. The false keeps that newline out of the box, even when no delegate takes the text,
// in which case the draft remains. Only a replacement that is exactly "\n" counts, so pasted text
// with line breaks in it is inserted normally.
std::optional<bool> VelkChatToolbar::textViewShouldChangeTextInRange(const TextView&, NSRange, const std::string& text) {
    if (text != "\n") return true;
    if (auto d = delegate(); d && d->implementsDidSendText()) {
        d->didSendText(plainTextWithEscapes());
        clearText();
    }
    return false;
}

void VelkChatToolbar::textViewDidChange(const TextView&) {
    willShowInputTextViewToHeight(contentHeightOf(inputTextView_));
}

// ---- Buttons ------------------------------------------------------------------------------

void VelkChatToolbar::styleButtonAction(const std::shared_ptr<UIButton>& sender) {
    if (!sender) return;
    sender->setSelected(!sender->isSelected());
    const bool voice = sender->isSelected();
    // Switching to voice closes the panel, discards the draft and drops the keyboard. clearText
    // also brings the strip back to the height of an empty box.
    if (voice) {
        for (const auto& item : rightItems_) item->button()->setSelected(false);
        for (const auto& item : leftItems_)
            if (item->button() != sender) item->button()->setSelected(false);
        willShowBottomView(nullptr);
        clearText();
        inputTextView_->resignFirstResponder();
    } else {
        inputTextView_->becomeFirstResponder();
    }
    std::weak_ptr<VelkChatToolbar> weak = selfAs<VelkChatToolbar>();
    UIView::animateWithDuration(0.2, [weak, voice] {
        if (auto self = weak.lock()) {
            self->recordButton_->setHidden(!voice);
            self->inputTextView_->setHidden(voice);
        }
    });
}

void VelkChatToolbar::faceButtonAction(const std::shared_ptr<UIButton>& sender) { panelButtonAction(sender); }
void VelkChatToolbar::moreButtonAction(const std::shared_ptr<UIButton>& sender) { panelButtonAction(sender); }

// The first tap opens the button's panel, the second returns to the keyboard. The other side
// buttons are deselected, so at most one of them appears active.
void VelkChatToolbar::panelButtonAction(const std::shared_ptr<UIButton>& button) {
    if (!button) return;
    button->setSelected(!button->isSelected());
    std::shared_ptr<VelkChatToolbarItem> own;
    for (const auto& item : rightItems_) {
        if (item->button() == button)
            own = item;
        else
            item->button()->setSelected(false);
    }
    for (const auto& item : leftItems_) item->button()->setSelected(false);
    if (button->isSelected()) {
        // The keyboard goes first. If its closing notice arrives during this call, the room below
        // is set to 0 and the panel then opens it again; in the reverse order that notice would
        // collapse the panel just shown.
        inputTextView_->resignFirstResponder();
        // A button that is not among the right items has no panel, and null closes the one that is
        // open.
        willShowBottomView(own ? own->button2View() : nullptr);
        std::weak_ptr<VelkChatToolbar> weak = selfAs<VelkChatToolbar>();
        // Voice mode may have been on, so the text box is brought back in place of the record
        // button.
        UIView::animateWithDuration(0.2, [weak] {
            if (auto self = weak.lock()) {
                self->recordButton_->setHidden(true);
                self->inputTextView_->setHidden(false);
            }
        });
    } else {
        // No panel is closed here; the keyboard's notice removes it as the keyboard slides in.
        inputTextView_->becomeFirstResponder();
    }
}

// The overlay is requested only when a delegate is there to receive it, so without one nothing is
// created.
void VelkChatToolbar::recordButtonTouchDown() {
    if (auto d = delegate()) d->didStartRecordingVoiceAction(recordView());
}

void VelkChatToolbar::recordButtonTouchUpOutside() {
    if (auto d = delegate()) d->didCancelRecordingVoiceAction(recordView());
}

// The button is disabled while the delegate's handler runs, so a touch handled within that call
// cannot start another recording. Work the delegate leaves for later is not covered, as the button
// is enabled again on return.
void VelkChatToolbar::recordButtonTouchUpInside() {
    recordButton_->setEnabled(false);
    if (auto d = delegate()) d->didFinishRecoingVoiceAction(recordView());
    recordButton_->setEnabled(true);
}

void VelkChatToolbar::recordDragOutside() {
    if (auto d = delegate()) d->didDragOutsideAction(recordView());
}

void VelkChatToolbar::recordDragInside() {
    if (auto d = delegate()) d->didDragInsideAction(recordView());
}
