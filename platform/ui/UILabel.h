#pragma once
// A label: text or attributed text, font (system 17), colour (black), alignment, number of
// lines (1; 0 = any) and break mode. sizeThatFits measures through the text measurer,
// honours numberOfLines (one line is not wrapped) and rounds up to 0.5; a change of text, font
// or number of lines lays out again the views whose constraints fit it. Interaction is off.
// Main thread.
#include <optional>
#include <string>

#include "platform/ui/NSAttributedString.h"
#include "platform/ui/UIView.h"

namespace ui {

class UILabel : public UIView {
public:
    static std::shared_ptr<UILabel> initWithFrame(CGRect frame);
    UILabel();

    // The attributed text's string when one is set.
    std::string text() const;
    // Clears the attributed text.
    void setText(std::string text);
    const std::optional<NSAttributedString>& attributedText() const { return attributedText_; }
    void setAttributedText(std::optional<NSAttributedString> text);

    const UIFont& font() const { return font_; }
    void setFont(const std::optional<UIFont>& font);
    const UIColor& textColor() const { return textColor_; }
    void setTextColor(const std::optional<UIColor>& color) { textColor_ = color.value_or(UIColor::blackColor()); }
    const std::optional<UIColor>& highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<UIColor> color) { highlightedTextColor_ = std::move(color); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    NSTextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(NSTextAlignment alignment) { alignment_ = alignment; }
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int n);
    NSLineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(NSLineBreakMode mode) { lineBreakMode_ = mode; }
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool v) { adjustsFontSize_ = v; }
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double v) { minimumScaleFactor_ = v; }
    double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(double w) { preferredMaxLayoutWidth_ = w; }

    CGSize sizeThatFits(CGSize size) const override;

private:
    std::string text_;
    std::optional<NSAttributedString> attributedText_;
    UIFont font_ = UIFont::systemFontOfSize(17);
    UIColor textColor_ = UIColor::blackColor();
    std::optional<UIColor> highlightedTextColor_;
    NSTextAlignment alignment_ = NSTextAlignmentNatural;
    NSLineBreakMode lineBreakMode_ = NSLineBreakByTruncatingTail;
    int numberOfLines_ = 1;
    bool highlighted_ = false, enabled_ = true, adjustsFontSize_ = false;
    double minimumScaleFactor_ = 0, preferredMaxLayoutWidth_ = 0;
};

}  // namespace ui
