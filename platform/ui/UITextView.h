#pragma once
// A text view that holds text or attributed text (attachments included): font, colour,
// selected range (UTF-16 units), the container inset 8/0/8/0 with a line padding of 5, and a
// content size measured by the text measurer: the text's height + 16, wrapped at the width
// − 10; one line of the font when empty. Editing and its delegate come with the input bar.
// Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/NSAttributedString.h"
#include "platform/ui/UIScrollView.h"

namespace ui {

class UITextView : public UIScrollView {
public:
    static std::shared_ptr<UITextView> initWithFrame(CGRect frame);
    void initialize() override;

    // The attributed text's string.
    std::string text() const { return attributedText_.string(); }
    // Plain text in the view's font and colour.
    void setText(std::string text);
    const NSAttributedString& attributedText() const { return attributedText_; }
    void setAttributedText(NSAttributedString text);

    const UIFont& font() const { return font_; }
    void setFont(const std::optional<UIFont>& font);
    const UIColor& textColor() const { return textColor_; }
    void setTextColor(const std::optional<UIColor>& color) { textColor_ = color.value_or(UIColor::blackColor()); }
    NSRange selectedRange() const { return selectedRange_; }
    // Clamped to the text.
    void setSelectedRange(NSRange range);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    UIEdgeInsets textContainerInset() const { return inset_; }
    void setTextContainerInset(UIEdgeInsets inset);
    static constexpr double lineFragmentPadding = 5;

    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;

private:
    void updateContentSize();
    CGSize measured(double width) const;

    NSAttributedString attributedText_;
    UIFont font_ = UIFont::systemFontOfSize(12);
    UIColor textColor_ = UIColor::blackColor();
    NSRange selectedRange_{0, 0};
    UIEdgeInsets inset_{8, 0, 8, 0};
    bool editable_ = true;
};

}  // namespace ui
