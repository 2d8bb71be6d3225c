#pragma once
// The phone tab's rows, 60 points high: QQContactViewCell (a contact's name above its number;
// "QQContactReuse") and QQCallHistoryViewCell (a call record's name and number on the left,
// its time on the right; "QQCallHistoryReuse"). Main thread.
#include <memory>
#include <optional>

#include "phone/QQContactModel.h"
#include "platform/ui/NSAttributedString.h"
#include "platform/ui/NSRange.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"
#include "session/QQCallHistoryModel.h"

// The accent of the phone screens: match highlights, the section index, the delete button.
ui::UIColor QQPhoneAccentColor();
// The text in the colour, the range (UTF-16 units) in the accent.
ui::NSAttributedString QQHighlightedText(const std::string& text, const ui::UIColor& colour,
                                         std::optional<ui::NSRange> range);

class QQContactViewCell : public ui::UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    static constexpr const char* kReuseIdentifier = "QQContactReuse";
    static std::shared_ptr<QQContactViewCell> make(const std::string& reuseIdentifier);

    std::weak_ptr<ui::UILabel> nameLabel, phoneLabel;
    const QQContactModel& contact() const { return contact_; }
    // With attrName set: attrName and attrNumber as attributed texts, the given ranges in the
    // accent; otherwise the plain name and stored number.
    void setContact(const QQContactModel& contact, std::optional<ui::NSRange> nameHighlight = std::nullopt,
                    std::optional<ui::NSRange> numberHighlight = std::nullopt);

private:
    QQContactModel contact_;
};

class QQCallHistoryViewCell : public ui::UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    static constexpr const char* kReuseIdentifier = "QQCallHistoryReuse";
    static std::shared_ptr<QQCallHistoryViewCell> make(const std::string& reuseIdentifier);

    std::weak_ptr<ui::UILabel> nameLabel, phoneNumberLabel, timeLabel;
    const QQCallHistoryModel& callHistory() const { return callHistory_; }
    void setCallHistory(const QQCallHistoryModel& record);
    // The swipe's delete confirmation takes the accent.
    void layoutSubviews() override;

private:
    QQCallHistoryModel callHistory_;
};
