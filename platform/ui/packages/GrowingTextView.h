#pragma once
// A text view that grows with its text, line by line, from the height it was made with up to
// `maxNumberOfLines` lines (then it scrolls), with a placeholder shown while it is empty. Each
// change of its height is set on its own frame (the top stays) and reported to the handler,
// which moves what surrounds it. Main thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/UITextView.h"

namespace ui {

class UILabel;

class GrowingTextView : public UITextView {
public:
    using HeightHandler = std::function<void(double height)>;

    static std::shared_ptr<GrowingTextView> initWithFrame(CGRect frame);
    void initialize() override;

    int maxNumberOfLines() const { return maxLines_; }
    void setMaxNumberOfLines(int lines);
    // The least height: the frame's height when made (or set here).
    double minHeight() const { return minHeight_; }
    void setMinHeight(double height);
    // The height the current text asks for, between minHeight and the height of the last line.
    double fittingHeight() const;

    std::string placeholder() const;
    void setPlaceholder(std::string text);
    const std::shared_ptr<UILabel>& placeholderLabel() const { return placeholder_; }
    void setPlaceholderColor(const UIColor& color);

    void setHeightChangeHandler(HeightHandler handler) { onHeight_ = std::move(handler); }

    void setFont(const std::optional<UIFont>& font) override;
    void layoutSubviews() override;

protected:
    void textChanged() override;

private:
    void refit();

    std::shared_ptr<UILabel> placeholder_;
    HeightHandler onHeight_;
    int maxLines_ = 4;
    double minHeight_ = 0;
};

}  // namespace ui
