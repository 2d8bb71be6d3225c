/*
 * Shows the best match or the caption bar, and turns a press of the arrow into a change of the
 * shared Opened flag. setModel fills the labels, while applyLook decides from the flag which of
 * them are visible. A press flips the flag, refreshes the look and then calls clickExpend, so the
 * listener already reads the new state. Because the flag belongs to no single header, the look is
 * applied again whenever a header is reused or changes its superview.
 */
#include "phone/QQDialHeaderView.h"

#include <numbers>

#include "phone/QQFirstSectionHelper.h"
#include "phone/QQPhoneCells.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/NSAttributedString.h"
#include "platform/ui/UIImage.h"

using namespace ui;

QQDialHeaderView::~QQDialHeaderView() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(*observer_);
}

std::shared_ptr<QQDialHeaderView> QQDialHeaderView::headerViewWithTableView(const std::shared_ptr<UITableView>& table) {
    // The cast gives null both for an empty pool and for a view of another type. The new header
    // carries the same identifier, so the table can pool it later.
    auto header = std::dynamic_pointer_cast<QQDialHeaderView>(table->dequeueReusableHeaderFooterViewWithIdentifier(kReuseIdentifier));
    return header ? header : makeView<QQDialHeaderView>(CGRectMake(0, 0, 320, 60), std::string(kReuseIdentifier));
}

void QQDialHeaderView::initialize() {
    UITableViewHeaderFooterView::initialize();
    setAccessibilityIdentifier("dialHeader");
    contentView()->setBackgroundColor(UIColor::whiteColor());
    nameLabel = UILabel::initWithFrame(CGRectZero);
    nameLabel->setAccessibilityIdentifier("headerName");
    nameLabel->setTextColor(UIColor::blackColor());
    numberLabel = UILabel::initWithFrame(CGRectZero);
    numberLabel->setAccessibilityIdentifier("headerNumber");
    numberLabel->setTextColor(UIColor::lightGrayColor());
    numberLabel->setFont(UIFont::systemFontOfSize(15));
    expandBtn = UIButton::buttonWithType(UIButtonTypeCustom);
    expandBtn->setAccessibilityIdentifier("expandBtn");
    if (auto arrow = UIImage::imageNamedIfPresent("ic_pulldownarrow")) {
        expandBtn->setImage(arrow, UIControlStateNormal);
    } else {  // a drawn arrow where the picture is not shipped
        expandBtn->setTitle("∨", UIControlStateNormal);
        expandBtn->setTitleColor(UIColor::grayColor(), UIControlStateNormal);
    }
    expandBtn->addTarget(selfAs<QQDialHeaderView>(), &QQDialHeaderView::expandBtnClick, UIControlEventTouchUpInside);
    lineView = UILabel::initWithFrame(CGRectZero);
    lineView->setAccessibilityIdentifier("lineView");
    lineView->setBackgroundColor(UIColor::lightGrayColor());
    lineView->setTextColor(UIColor::whiteColor());
    lineView->setText("  手机联系人");
    lineView->setFont(UIFont::systemFontOfSize(12));
    for (const auto& v : std::vector<std::shared_ptr<UIView>>{nameLabel, numberLabel, expandBtn, lineView})
        contentView()->addSubview(v);
    // The notification centre keeps the block, so a strong pointer here would keep the header
    // alive and its destructor would never remove the observer.
    std::weak_ptr<QQDialHeaderView> weak = selfAs<QQDialHeaderView>();
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        kDealWithExpandBtnNotification, nullptr, platform::DispatchQueue::main(), [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->didReceiveDealWithExpandBtn();
        });
    applyLook();
}

void QQDialHeaderView::setModel(std::optional<QQDialMatch> match) {
    model_ = std::move(match);
    // Without a match, or with a match that has no number, there is no arrow and so no way to
    // expand from this header.
    expandBtn->setHidden(!model_ || !model_->contact.phoneNumber);
    if (model_) {
        nameLabel->setAttributedText(QQHighlightedText(model_->contact.attrName.value_or(""), UIColor::blackColor(),
                                                 model_->nameHighlight));
        numberLabel->setAttributedText(QQHighlightedText(model_->contact.attrNumber.value_or(""), UIColor::lightGrayColor(),
                                                   model_->numberHighlight));
    } else {
        // A reused header may still hold the last match's highlighted text, so both forms of text
        // are cleared.
        nameLabel->setAttributedText(std::nullopt);
        nameLabel->setText("");
        numberLabel->setAttributedText(std::nullopt);
        numberLabel->setText("");
    }
}

void QQDialHeaderView::layoutSubviews() {
    UITableViewHeaderFooterView::layoutSubviews();
    const double w = bounds().size.width, h = bounds().size.height;
    // The button turns about its centre: place it unturned.
    const auto turn = expandBtn->transform();
    expandBtn->setTransform(CGAffineTransformIdentity);
    expandBtn->setFrame(CGRectMake(w - 8 - h, 0, h, h));
    expandBtn->setTransform(turn);
    // In a 320 × 60 header the button takes x 252 to 312, and the labels are 244 wide. The number
    // (y 31 to 51) and the caption bar (y 45 to 60) overlap, which works because applyLook shows
    // one or the other.
    nameLabel->setFrame(CGRectMake(8, 8, w - h - 16, 20));
    numberLabel->setFrame(CGRectMake(8, 31, w - h - 16, 20));
    lineView->setFrame(CGRectMake(0, h - 15, w, 15));
}

// The flag may have changed while this header sat in the pool.
void QQDialHeaderView::didMoveToSuperview() { applyLook(); }

void QQDialHeaderView::applyLook() {
    const bool opened = QQFirstSectionHelper::sharedHelper().isOpened();
    expandBtn->setTransform(opened ? CGAffineTransformMakeRotation(std::numbers::pi) : CGAffineTransformIdentity);
    lineView->setHidden(!opened);
    nameLabel->setHidden(opened);
    numberLabel->setHidden(opened);
}

void QQDialHeaderView::expandBtnClick() {
    auto& helper = QQFirstSectionHelper::sharedHelper();
    // The flag must change first: applyLook and the clickExpend handler both read it.
    helper.setOpened(!helper.isOpened());
    applyLook();
    if (clickExpend) clickExpend(selfAs<QQDialHeaderView>());
}

// Pooled headers hear it too: the dialer's collapse is idempotent.
void QQDialHeaderView::didReceiveDealWithExpandBtn() {
    // Setting the flag first makes the toggle below end at closed from either state: closed
    // becomes open then closed, and open stays open then closed. The handler still runs each time.
    QQFirstSectionHelper::sharedHelper().setOpened(true);
    expandBtnClick();
}
