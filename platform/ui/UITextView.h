#pragma once
// A text view that holds text or attributed text (attachments included): font, colour,
// selected range (the caret; UTF-16 units), the container inset 8/0/8/0 with a line padding of
// 5, and a content size measured by the text measurer: the text's height + 16, wrapped at the
// width − 10; one line of the font when empty.
//
// Editing: tapping an editable view makes it first responder (the keyboard shows) after the
// delegate's should-begin. Typing (insertText, deleteBackward, paste) asks the delegate's
// should-change for the UTF-16 range and the replacement, then changes the text at the caret
// in the typing attributes (the view's font and colour), moves the caret behind the new text,
// tells the delegate textViewDidChange and posts UITextViewTextDidChangeNotification. "\n" is
// text here, not an action. setText / setAttributedText change the text, put the caret at
// the end and post nothing. Edits never split a surrogate pair: a range that cuts one grows to
// hold it whole. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/NSAttributedString.h"
#include "platform/ui/UIMenuController.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITextField.h"

namespace ui {

class UITextView;

inline constexpr const char* UITextViewTextDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
inline constexpr const char* UITextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";
inline constexpr const char* UITextViewTextDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";

enum UIKeyboardAppearance { UIKeyboardAppearanceDefault, UIKeyboardAppearanceDark, UIKeyboardAppearanceLight };

class UITextViewDelegate : public UIScrollViewDelegate {
public:
    using TextView = std::shared_ptr<UITextView>;
    // nullopt: not implemented (the default applies: yes).
    virtual std::optional<bool> textViewShouldBeginEditing(const TextView&) { return std::nullopt; }
    virtual std::optional<bool> textViewShouldEndEditing(const TextView&) { return std::nullopt; }
    virtual void textViewDidBeginEditing(const TextView&) {}
    virtual void textViewDidEndEditing(const TextView&) {}
    virtual std::optional<bool> textViewShouldChangeTextInRange(const TextView&, NSRange, const std::string&) {
        return std::nullopt;
    }
    virtual void textViewDidChange(const TextView&) {}
    virtual void textViewDidChangeSelection(const TextView&) {}
};

class UITextView : public UIScrollView, public UIMenuActionHandler {
public:
    static std::shared_ptr<UITextView> initWithFrame(CGRect frame);
    void initialize() override;

    // The attributed text's string.
    std::string text() const { return attributedText_.string(); }
    // Plain text in the view's font and colour.
    virtual void setText(std::string text);
    const NSAttributedString& attributedText() const { return attributedText_; }
    virtual void setAttributedText(NSAttributedString text);

    const UIFont& font() const { return font_; }
    virtual void setFont(const std::optional<UIFont>& font);
    const UIColor& textColor() const { return textColor_; }
    void setTextColor(const std::optional<UIColor>& color) { textColor_ = color.value_or(UIColor::blackColor()); }
    NSTextAlignment textAlignment() const { return alignment_; }
    virtual void setTextAlignment(NSTextAlignment alignment) { alignment_ = alignment; }
    NSRange selectedRange() const { return selectedRange_; }
    // Clamped to the text; the delegate hears of a change.
    void setSelectedRange(NSRange range);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    UIEdgeInsets textContainerInset() const { return inset_; }
    void setTextContainerInset(UIEdgeInsets inset);
    static constexpr double lineFragmentPadding = 5;

    UIKeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(UIKeyboardType t) { keyboardType_ = t; }
    UIKeyboardAppearance keyboardAppearance() const { return keyboardAppearance_; }
    void setKeyboardAppearance(UIKeyboardAppearance a) { keyboardAppearance_ = a; }
    UIReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(UIReturnKeyType t) { returnKeyType_ = t; }
    // The return key is enabled only while there is text.
    bool enablesReturnKeyAutomatically() const { return enablesReturnKeyAutomatically_; }
    void setEnablesReturnKeyAutomatically(bool v) { enablesReturnKeyAutomatically_ = v; }
    bool isReturnKeyEnabled() const { return !enablesReturnKeyAutomatically_ || hasText(); }

    std::shared_ptr<UITextViewDelegate> textViewDelegate() const { return textDelegate_.lock(); }
    // Also the scroll view's delegate, as on the phone.
    void setDelegate(const std::shared_ptr<UITextViewDelegate>& delegate);
    bool isEditing() const { return editing_; }

    // The keyboard (UIKeyInput), at the caret; a selection is replaced. "\n" (the return key)
    // does nothing while the return key is disabled.
    void insertText(const std::string& text);
    // Removes the selection, else the character before the caret: two units for a surrogate
    // pair, one for anything else (an attachment too). Nothing at the start.
    void deleteBackward();
    // Removes the selection, else the character after the caret. Nothing at the end.
    void deleteForward();
    // Where the caret goes `lines` lines down (up when negative), as the text wraps in the
    // view: the place on that line nearest its offset on its own line; past the first line
    // the start, past the last the end.
    NSUInteger caretMovedByLines(int lines) const;
    bool hasText() const { return !attributedText_.string().empty(); }
    // The edit menu's actions: copy puts the selected text on the general pasteboard; paste
    // types its string at the caret (false when it holds none).
    void copy();
    bool paste();
    // "copy:" with a selection, "paste:" while editing with a string on the pasteboard.
    bool canPerformMenuAction(const std::string& action) const override;
    void performMenuAction(const std::string& action) override;

    bool canBecomeFirstResponder() const override { return editable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void touchesEnded(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) override;

    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;

protected:
    bool showsKeyboard() const override { return editable_; }
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;
    // Runs after every change of the text, by the user or by a setter.
    virtual void textChanged() {}

private:
    void updateContentSize();
    CGSize measured(double width) const;
    // The range grown so that it cuts no surrogate pair.
    NSRange wholeCharacters(NSRange range) const;
    void replace(NSRange range, const std::string& with);
    void post(const char* name);

    NSAttributedString attributedText_;
    UIFont font_ = UIFont::systemFontOfSize(12);
    UIColor textColor_ = UIColor::blackColor();
    NSTextAlignment alignment_ = NSTextAlignmentNatural;
    NSRange selectedRange_{0, 0};
    UIEdgeInsets inset_{8, 0, 8, 0};
    UIKeyboardType keyboardType_ = UIKeyboardTypeDefault;
    UIKeyboardAppearance keyboardAppearance_ = UIKeyboardAppearanceDefault;
    UIReturnKeyType returnKeyType_ = UIReturnKeyDefault;
    std::weak_ptr<UITextViewDelegate> textDelegate_;
    bool editable_ = true, editing_ = false, enablesReturnKeyAutomatically_ = false;
};

}  // namespace ui
