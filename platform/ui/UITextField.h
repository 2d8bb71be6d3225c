#pragma once
// A one-line text field. Tapping it makes it first responder (the keyboard shows). Typing
// (insertText, deleteBackward, deleteForward, paste) acts at the caret: it asks the delegate's
// should-change for the UTF-16 range, then changes the text, moves the caret behind the new
// text, sends EditingChanged and posts UITextFieldTextDidChangeNotification; setText changes
// the text, puts the caret at its end and posts nothing. "\n" typed is the return key: the delegate's
// should-return, then EditingDidEndOnExit. Typing into a field that is not editing is
// recorded as misuse. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/NSParagraphStyle.h"
#include "platform/ui/NSRange.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIFont.h"

namespace ui {

class UITextField;

inline constexpr const char* UITextFieldTextDidBeginEditingNotification = "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char* UITextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
inline constexpr const char* UITextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";

enum UITextBorderStyle { UITextBorderStyleNone, UITextBorderStyleLine, UITextBorderStyleBezel, UITextBorderStyleRoundedRect };
enum UITextFieldViewMode { UITextFieldViewModeNever, UITextFieldViewModeWhileEditing, UITextFieldViewModeUnlessEditing, UITextFieldViewModeAlways };
enum UIKeyboardType { UIKeyboardTypeDefault, UIKeyboardTypeASCIICapable, UIKeyboardTypeNumbersAndPunctuation, UIKeyboardTypeURL, UIKeyboardTypeNumberPad, UIKeyboardTypePhonePad, UIKeyboardTypeNamePhonePad, UIKeyboardTypeEmailAddress, UIKeyboardTypeDecimalPad };
enum UIReturnKeyType { UIReturnKeyDefault, UIReturnKeyGo, UIReturnKeyGoogle, UIReturnKeyJoin, UIReturnKeyNext, UIReturnKeyRoute, UIReturnKeySearch, UIReturnKeySend, UIReturnKeyYahoo, UIReturnKeyDone };

class UITextFieldDelegate {
public:
    virtual ~UITextFieldDelegate() = default;
    using Field = std::shared_ptr<UITextField>;
    // nullopt: not implemented (the default applies: yes).
    virtual std::optional<bool> textFieldShouldBeginEditing(const Field&) { return std::nullopt; }
    virtual void textFieldDidBeginEditing(const Field&) {}
    virtual std::optional<bool> textFieldShouldEndEditing(const Field&) { return std::nullopt; }
    virtual void textFieldDidEndEditing(const Field&) {}
    virtual std::optional<bool> textFieldShouldChangeCharactersInRange(const Field&, NSRange, const std::string&) {
        return std::nullopt;
    }
    virtual std::optional<bool> textFieldShouldClear(const Field&) { return std::nullopt; }
    virtual std::optional<bool> textFieldShouldReturn(const Field&) { return std::nullopt; }
};

class UITextField : public UIControl {
public:
    static std::shared_ptr<UITextField> initWithFrame(CGRect frame);

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
    // The placeholder's colour (the phone's "_placeholderLabel.textColor" key path); unset: light
    // grey (white 0.7).
    const std::optional<UIColor>& placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(std::optional<UIColor> color) { placeholderColor_ = std::move(color); }
    const UIFont& font() const { return font_; }
    void setFont(const std::optional<UIFont>& font) { font_ = font.value_or(UIFont::systemFontOfSize(17)); }
    const UIColor& textColor() const { return textColor_; }
    void setTextColor(const std::optional<UIColor>& color) { textColor_ = color.value_or(UIColor::blackColor()); }
    NSTextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(NSTextAlignment a) { alignment_ = a; }
    UITextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(UITextBorderStyle s) { borderStyle_ = s; }
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure) { secure_ = secure; }
    UIKeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(UIKeyboardType t) { keyboardType_ = t; }
    UIReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(UIReturnKeyType t) { returnKeyType_ = t; }
    UITextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(UITextFieldViewMode m) { clearButtonMode_ = m; }
    bool clearsOnBeginEditing() const { return clearsOnBeginEditing_; }
    void setClearsOnBeginEditing(bool v) { clearsOnBeginEditing_ = v; }
    // The side views are subviews of the field (found and hit-tested like any view): at its left
    // and right edges, centred vertically, hidden while their mode does not show them.
    const std::shared_ptr<UIView>& leftView() const { return leftView_; }
    void setLeftView(std::shared_ptr<UIView> view) { setSideView(leftView_, std::move(view)); }
    UITextFieldViewMode leftViewMode() const { return leftViewMode_; }
    void setLeftViewMode(UITextFieldViewMode m) { leftViewMode_ = m; setNeedsLayout(); }
    const std::shared_ptr<UIView>& rightView() const { return rightView_; }
    void setRightView(std::shared_ptr<UIView> view) { setSideView(rightView_, std::move(view)); }
    UITextFieldViewMode rightViewMode() const { return rightViewMode_; }
    void setRightViewMode(UITextFieldViewMode m) { rightViewMode_ = m; setNeedsLayout(); }
    // Whether a side view shows in its mode now.
    bool showsSideView(UITextFieldViewMode mode) const;
    void layoutSubviews() override;

    std::shared_ptr<UITextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UITextFieldDelegate>& delegate) { delegate_ = delegate; }
    bool isEditing() const { return editing_; }

    // The caret, in UTF-16 units from the start; set, it is clamped to the text and never
    // splits a surrogate pair.
    NSUInteger caret() const { return caret_; }
    void setCaret(NSUInteger caret);

    // The keyboard (UIKeyInput), at the caret.
    void insertText(const std::string& text);
    // Deletes the character before the caret (2 UTF-16 units for an emoji outside the BMP).
    void deleteBackward();
    // Deletes the character after the caret.
    void deleteForward();
    // Types the general pasteboard's string at the caret (false when it holds none or the
    // field is not editing).
    bool paste();
    bool hasText() const { return !text_.empty(); }

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void tapped(const std::shared_ptr<UITouch>& touch, const std::shared_ptr<UIEvent>& event) override;

protected:
    bool showsKeyboard() const override { return true; }
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

private:
    void setSideView(std::shared_ptr<UIView>& slot, std::shared_ptr<UIView> view);
    void replace(NSRange range, const std::string& with);
    void pressReturn();
    void post(const char* name);

    std::string text_, placeholder_;
    std::optional<UIColor> placeholderColor_;
    UIFont font_ = UIFont::systemFontOfSize(17);
    UIColor textColor_ = UIColor::blackColor();
    NSTextAlignment alignment_ = NSTextAlignmentNatural;
    UITextBorderStyle borderStyle_ = UITextBorderStyleNone;
    UIKeyboardType keyboardType_ = UIKeyboardTypeDefault;
    UIReturnKeyType returnKeyType_ = UIReturnKeyDefault;
    UITextFieldViewMode clearButtonMode_ = UITextFieldViewModeNever;
    UITextFieldViewMode leftViewMode_ = UITextFieldViewModeNever, rightViewMode_ = UITextFieldViewModeNever;
    std::shared_ptr<UIView> leftView_, rightView_;
    std::weak_ptr<UITextFieldDelegate> delegate_;
    NSUInteger caret_ = 0;
    bool secure_ = false, clearsOnBeginEditing_ = false, editing_ = false;
};

}  // namespace ui
