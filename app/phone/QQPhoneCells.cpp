/*
 * Builds the two kinds of rows and fills them from a contact or a call record. The make functions
 * create the labels with fixed margins and leave their ownership to the view tree, the cell
 * keeping weak pointers that the setters lock before use. Search results and plain contacts share
 * one setter, which tells them apart by whether attrName is set. Highlights and the delete button
 * draw on the same accent colour.
 */
#include "phone/QQPhoneCells.h"

#include "base/NSString+TimeString.h"
#include "platform/ui/NSAttributedString.h"
#include "platform/ui/UIFont.h"

using namespace ui;

UIColor QQPhoneAccentColor() { return UIColor::colorWithRed(0.133, 0.639, 0.573, 1); }

NSAttributedString QQHighlightedText(const std::string& text, const UIColor& colour, std::optional<NSRange> range) {
    TextAttributes plain, accent;
    plain.foregroundColor = colour;
    accent.foregroundColor = QQPhoneAccentColor();
    NSMutableAttributedString out(text, plain);
    // The accent is laid over the plain colour, so text outside the range keeps it. The range must
    // lie within the text, counted in UTF-16 units.
    if (range) out.addAttributes(accent, *range);
    return out;
}

namespace {

std::shared_ptr<UILabel> addPhoneCellLabel(const std::shared_ptr<UIView>& content, const char* id, CGRect frame, double size,
                                  const UIColor& colour) {
    auto label = UILabel::initWithFrame(frame);
    label->setAccessibilityIdentifier(id);
    label->setFont(UIFont::systemFontOfSize(size));
    label->setTextColor(colour);
    label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    content->addSubview(label);
    return label;
}


}  // namespace

std::shared_ptr<QQContactViewCell> QQContactViewCell::make(const std::string& reuseIdentifier) {
    auto cell = makeCell<QQContactViewCell>(UITableViewCellStyleDefault, reuseIdentifier);
    // The frame is set before the content width is read, since the labels are sized from it. At a
    // width of 320 they get 275, leaving 15 points on the left and 30 on the right; the flexible
    // width keeps these margins when the row grows.
    cell->setFrame(CGRectMake(0, 0, 320, 60));
    const auto& content = cell->contentView();
    const double w = content->bounds().size.width;
    cell->nameLabel = addPhoneCellLabel(content, "nameLabel", CGRectMake(15, 9, w - 45, 22), 16, UIColor::blackColor());
    cell->phoneLabel = addPhoneCellLabel(content, "phoneLabel", CGRectMake(15, 33, w - 45, 18), 14, UIColor::grayColor());
    return cell;
}

void QQContactViewCell::setContact(const QQContactModel& contact, std::optional<NSRange> nameHighlight,
                                   std::optional<NSRange> numberHighlight) {
    // The contact is stored even when the labels are gone, so contact() answers with the latest
    // one.
    contact_ = contact;
    auto name = nameLabel.lock();
    auto phone = phoneLabel.lock();
    if (!name || !phone) return;
    if (contact.attrName) {
        name->setAttributedText(QQHighlightedText(*contact.attrName, UIColor::blackColor(), nameHighlight));
        // A search result without attrNumber shows an empty second line; the stored number is not
        // used in its place.
        phone->setAttributedText(QQHighlightedText(contact.attrNumber.value_or(""), UIColor::grayColor(), numberHighlight));
    } else {
        name->setText(contact.name.value_or(""));
        phone->setText(contact.phoneNumber.value_or(""));
    }
}

std::shared_ptr<QQCallHistoryViewCell> QQCallHistoryViewCell::make(const std::string& reuseIdentifier) {
    auto cell = makeCell<QQCallHistoryViewCell>(UITableViewCellStyleDefault, reuseIdentifier);
    cell->setFrame(CGRectMake(0, 0, 320, 60));
    const auto& content = cell->contentView();
    const double w = content->bounds().size.width;
    // At a width of 320 the left labels end at 215 and the time runs from 220 to 305, so a long
    // name cannot run into it.
    cell->nameLabel = addPhoneCellLabel(content, "nameLabel", CGRectMake(15, 9, w - 120, 22), 16, UIColor::blackColor());
    cell->phoneNumberLabel =
        addPhoneCellLabel(content, "phoneNumberLabel", CGRectMake(15, 33, w - 120, 18), 14, UIColor::grayColor());
    auto time = addPhoneCellLabel(content, "timeLabel", CGRectMake(w - 100, 20, 85, 20), 13, UIColor::grayColor());
    time->setTextAlignment(NSTextAlignmentRight);
    // Replaces the flexible width set by the helper: the time keeps its size and its distance from
    // the right edge as the row widens.
    time->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
    cell->timeLabel = time;
    return cell;
}

void QQCallHistoryViewCell::setCallHistory(const QQCallHistoryModel& record) {
    callHistory_ = record;
    if (auto l = nameLabel.lock()) l->setText(record.name.value_or(""));
    if (auto l = phoneNumberLabel.lock()) l->setText(record.phoneNumber.value_or(""));
    // A record without a time is formatted as timestamp 0.
    if (auto l = timeLabel.lock()) l->setText(QQStringWithTimeStamp(record.callTime.value_or("0")));
}

void QQCallHistoryViewCell::layoutSubviews() {
    UITableViewCell::layoutSubviews();
    // The confirmation view is looked up at each layout, after the base class has done its own,
    // because it is not a view this cell creates. The test for subviews is needed since front() on
    // an empty list is undefined.
    for (const auto& v : subviews())
        if (std::dynamic_pointer_cast<UITableViewCellDeleteConfirmationView>(v) && !v->subviews().empty())
            v->subviews().front()->setBackgroundColor(QQPhoneAccentColor());
}
