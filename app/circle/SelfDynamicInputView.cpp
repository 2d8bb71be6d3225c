/*
 * Builds the comment bar and its text view with a placeholder, and passes the user's actions on to
 * a delegate. initialize assembles the views once, and layoutSubviews places them for the current
 * size. A typed change arrives as a notification, goes through textIsChange, which sets the send
 * button, and then reaches the delegate; a tap on send goes there directly. Clearing stays with
 * the caller, through clearText.
 */
#include "circle/SelfDynamicInputView.h"

#include <cfloat>

#include "circle/SelfDynamicFrames.h"
#include "platform/ui/UIFont.h"

using namespace ui;

// ---- ZTextView

std::shared_ptr<ZTextView> ZTextView::initWithFrame(CGRect frame) { return makeView<ZTextView>(frame); }

// The label is created before setFont, so the first font reaches the placeholder as well as the
// text.
void ZTextView::initialize() {
    UITextView::initialize();
    setBackgroundColor(UIColor::clearColor());
    label_ = UILabel::initWithFrame(CGRectZero);
    label_->setBackgroundColor(UIColor::clearColor());
    label_->setNumberOfLines(0);
    label_->setTextColor(UIColor::lightGrayColor());
    addSubview(label_);
    setFont(UIFont::systemFontOfSize(15));
}

// The placeholder is measured again at the current width with unlimited height, so a long one
// wraps instead of being cut and follows a change of size.
void ZTextView::layoutSubviews() {
    UITextView::layoutSubviews();
    setContentInset(UIEdgeInsetsMake(-5, 0, -5, 0));
    const CGSize size = selfdynamic::sizeWithText(placeholder_, font(), CGSizeMake(bounds().size.width, DBL_MAX));
    label_->setFrame(CGRectMake(5, 7, size.width, size.height));
}

void ZTextView::setZPlaceholder(const std::string& text) {
    placeholder_ = text;
    label_->setText(text);
    setNeedsLayout();
}

void ZTextView::setZPlaceholderColor(const UIColor& color) { label_->setTextColor(color); }

// Can run before initialize has made the label, hence the check. The font is read back from the
// view because the argument may be empty.
void ZTextView::setFont(const std::optional<UIFont>& font) {
    UITextView::setFont(font);
    if (label_) label_->setFont(this->font());
    setNeedsLayout();
}

void ZTextView::textChanged() {
    if (label_) label_->setHidden(!text().empty());
}

// ---- the bar

std::shared_ptr<SelfDynamicInputView> SelfDynamicInputView::initWithFrame(CGRect frame) {
    return makeView<SelfDynamicInputView>(frame);
}

SelfDynamicInputView::~SelfDynamicInputView() {
    // Token 0 means that nothing was registered.
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void SelfDynamicInputView::initialize() {
    UIView::initialize();
    setBackgroundColor(UIColor::lightGrayColor());
    backgroundView = UIView::initWithFrame(CGRectZero);
    backgroundView->setBackgroundColor(UIColor::colorWithWhite(0.969, 1));
    addSubview(backgroundView);
    inputTextView = ZTextView::initWithFrame(CGRectZero);
    inputTextView->setZPlaceholder("评论");
    inputTextView->setShowsHorizontalScrollIndicator(false);
    inputTextView->setShowsVerticalScrollIndicator(false);
    inputTextView->setBounces(false);
    inputTextView->setClipsToBounds(true);
    inputTextView->layer()->cornerRadius = 5;
    inputTextView->layer()->borderWidth = 0.5;
    inputTextView->layer()->borderColor = UIColor::lightGrayColor();
    inputTextView->setAccessibilityIdentifier("detailInput");
    backgroundView->addSubview(inputTextView);
    sendButton = UIButton::buttonWithType(UIButtonTypeCustom);
    sendButton->titleLabel()->setFont(UIFont::systemFontOfSize(12));
    for (unsigned state : {unsigned(UIControlStateNormal), unsigned(UIControlStateHighlighted)}) {
        sendButton->setTitleColor(UIColor::darkGrayColor(), state);
        sendButton->setTitle("发送", state);
    }
    sendButton->setClipsToBounds(true);
    sendButton->layer()->cornerRadius = 5;
    sendButton->layer()->borderWidth = 0.5;
    sendButton->layer()->borderColor = UIColor::lightGrayColor();
    // The bar starts empty, so send starts disabled; textIsChange enables it with the first typed
    // character.
    sendButton->setEnabled(false);
    sendButton->setAccessibilityIdentifier("detailSend");
    sendButton->addTarget(selfAs<SelfDynamicInputView>(), &SelfDynamicInputView::sendInputText, UIControlEventTouchUpInside);
    backgroundView->addSubview(sendButton);
    // Typed changes only: a text set by code posts nothing.
    std::weak_ptr<SelfDynamicInputView> weak = selfAs<SelfDynamicInputView>();
    // Only changes of this bar's own text view are heard. The block holds the bar weakly, since a
    // strong hold would keep the destructor, which ends the observation, from running.
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        UITextViewTextDidChangeNotification, inputTextView, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->textIsChange();
        });
}

void SelfDynamicInputView::layoutSubviews() {
    UIView::layoutSubviews();
    const double w = bounds().size.width, h = bounds().size.height;
    // The half point left free at the top lets the bar's grey show as a thin line.
    backgroundView->setFrame(CGRectMake(0, 0.5, w, h - 0.5));
    // At a width of 320 the text runs from 4 to 272 and the button from 276 to 316, with gaps of
    // 4.
    inputTextView->setFrame(CGRectMake(4, 3.5, w - 52, h - 8));
    sendButton->setFrame(CGRectMake(w - 44, 3.5, 40, 24));
}

// Setting the text by code does not lead to textIsChange, so the button is disabled here by hand.
void SelfDynamicInputView::clearText() {
    inputTextView->setText("");
    sendButton->setEnabled(false);
}

void SelfDynamicInputView::sendInputText() {
    if (auto d = delegate.lock()) d->SelfDynamicInputViewSendClicked(inputTextView);
}

void SelfDynamicInputView::textIsChange() {
    sendButton->setEnabled(!inputTextView->text().empty());
    if (auto d = delegate.lock()) d->SelfDynamicInputViewTextBeginChenge(inputTextView);
}
