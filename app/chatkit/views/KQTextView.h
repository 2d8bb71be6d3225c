#pragma once
// A multi-line text view with a placeholder that shows, in its own colour, while the view is
// empty and not being edited. text() is always the real text, never the placeholder. It follows
// the begin- and end-editing notifications that the text view posts about itself. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/ui/UITextView.h"

class KQTextView : public ui::UITextView {
public:
    static constexpr const char* kDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
    static constexpr const char* kDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";

    static std::shared_ptr<KQTextView> initWithFrame(ui::CGRect frame);
    void initialize() override;
    ~KQTextView() override;

    // The real text: empty while the placeholder shows.
    std::string text() const;
    // Nothing for an empty text; otherwise shown in the content colour.
    void setText(const std::string& text);
    // Becomes the content colour and is applied.
    void setTextColor(const std::optional<ui::UIColor>& color);
    const ui::UIColor& contentColor() const { return contentColor_; }
    const std::string& placeholder() const { return placeholder_; }
    // Stores it and puts it up when the view is empty.
    void setPlaceholder(const std::string& placeholder);
    const ui::UIColor& placeholderColor() const { return placeholderColor_; }
    // Stored only: used the next time the placeholder is put up.
    void setPlaceholderColor(const ui::UIColor& color) { placeholderColor_ = color; }
    bool editing() const { return editing_; }

    void startEditing(const platform::Notification& notification);
    void finishEditing(const platform::Notification& notification);

private:
    void applyContentColor();
    // What the view shows, placeholder included.
    std::string shownText() const { return ui::UITextView::text(); }

    ui::UIColor contentColor_ = ui::UIColor::blackColor();
    std::string placeholder_;
    ui::UIColor placeholderColor_ = ui::UIColor::lightGrayColor();
    bool editing_ = false;
    // True from putting the placeholder up in its colour until real text or colour replaces it.
    bool showsPlaceholder_ = false;
    platform::NotificationCenter::ObserverToken beginToken_ = 0, endToken_ = 0;
};
