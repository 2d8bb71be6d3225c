#pragma once
// The input bar's text view: a text view with a placeholder drawn at (10, 7) in its own colour
// while the text is empty. Long placeholders are cut to one line with "...". Main thread.
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/ui/UITextView.h"

class VelkTextView : public ui::UITextView {
public:
    static std::shared_ptr<VelkTextView> initWithFrame(ui::CGRect frame);
    ~VelkTextView() override;
    void initialize() override;

    const std::string& placeHolder() const { return placeHolder_; }
    void setPlaceHolder(const std::string& placeHolder);
    const ui::UIColor& placeHolderTextColor() const { return placeHolderTextColor_; }
    void setPlaceHolderTextColor(const ui::UIColor& color);

    void setText(std::string text) override;
    void setAttributedText(ui::NSAttributedString text) override;
    void setFont(const std::optional<ui::UIFont>& font) override;
    void setTextAlignment(ui::NSTextAlignment alignment) override;

    // Characters (UTF-16 units) of one line: 33 on a phone, 109 on other devices.
    static long maxCharactersPerLine();
    static long numberOfLinesForMessage(const std::string& text);
    long numberOfLinesOfText() const { return numberOfLinesForMessage(text()); }

    void drawRect(ui::CGRect rect) override;

private:
    std::string placeHolder_;
    ui::UIColor placeHolderTextColor_ = ui::UIColor::lightGrayColor();
    platform::NotificationCenter::ObserverToken observer_ = 0;
};
