#pragma once
// An alert: a real view tree (title, message, text fields, buttons) shown centred in the
// layer's own alert-level window, which is key while an alert is up. The cancel button is
// index 0 and the others follow (without a cancel button they start at 0). The text-input
// styles add a field (plain, secure) or two (login, secure password); the delegate's
// should-enable-first-other-button is asked when shown and again whenever a field's text
// changes. A tap on a button calls the delegate's clicked, then willDismiss; the alert leaves
// and didDismiss follows on the next main-queue turn. An alert shown while another is up waits in a FIFO queue and
// appears when the one before it has gone. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIView.h"

namespace ui {

class UIAlertView;
class UIButton;
class UILabel;
class UITextField;
class UIWindow;

enum UIAlertViewStyle {
    UIAlertViewStyleDefault,
    UIAlertViewStyleSecureTextInput,
    UIAlertViewStylePlainTextInput,
    UIAlertViewStyleLoginAndPasswordInput,
};

class UIAlertViewDelegate {
public:
    virtual ~UIAlertViewDelegate() = default;
    using Alert = std::shared_ptr<UIAlertView>;
    virtual void alertViewClickedButtonAtIndex(const Alert&, long) {}
    virtual void alertViewWillDismissWithButtonIndex(const Alert&, long) {}
    virtual void alertViewDidDismissWithButtonIndex(const Alert&, long) {}
    virtual void willPresentAlertView(const Alert&) {}
    virtual void didPresentAlertView(const Alert&) {}
    // nullopt: not implemented (enabled).
    virtual std::optional<bool> alertViewShouldEnableFirstOtherButton(const Alert&) { return std::nullopt; }
};

class UIAlertView : public UIView {
public:
    static constexpr double kWidth = 270;

    static std::shared_ptr<UIAlertView> initWithTitle(std::string title, std::string message,
                                                      const std::shared_ptr<UIAlertViewDelegate>& delegate,
                                                      std::optional<std::string> cancelButtonTitle,
                                                      std::vector<std::string> otherButtonTitles = {});

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::string& message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    std::shared_ptr<UIAlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIAlertViewDelegate>& delegate) { delegate_ = delegate; }
    UIAlertViewStyle alertViewStyle() const { return style_; }
    void setAlertViewStyle(UIAlertViewStyle style);
    // Index 0 is the first text field; null when the style has none there.
    std::shared_ptr<UITextField> textFieldAtIndex(long index) const;

    long addButtonWithTitle(std::string title);
    long numberOfButtons() const { return long(buttonTitles_.size()); }
    std::string buttonTitleAtIndex(long index) const;
    const std::vector<std::string>& buttonTitles() const { return buttonTitles_; }
    long cancelButtonIndex() const { return cancelIndex_; }
    // -1: none.
    void setCancelButtonIndex(long index) { cancelIndex_ = index; }
    long firstOtherButtonIndex() const;

    // Shows it now, or queues it behind the alert that is up.
    void show();
    bool isVisible() const { return visible_; }
    void dismissWithClickedButtonIndex(long index, bool animated);

    // The button views, by index (made when shown).
    const std::vector<std::shared_ptr<UIButton>>& buttons() const { return buttons_; }
    // The alert that is up, and those waiting, in order.
    static std::shared_ptr<UIAlertView> visibleAlert();
    static std::vector<std::shared_ptr<UIAlertView>> queuedAlerts();
    // Removes every alert without calling delegates (a fresh test app).
    static void discardAll();

private:
    void build();
    void buttonTapped(const std::shared_ptr<UIButton>& sender);
    void updateFirstOtherButton();
    void present();

    std::string title_, message_;
    std::weak_ptr<UIAlertViewDelegate> delegate_;
    std::vector<std::string> buttonTitles_;
    long cancelIndex_ = -1;
    UIAlertViewStyle style_ = UIAlertViewStyleDefault;
    std::vector<std::shared_ptr<UITextField>> fields_;
    std::vector<std::shared_ptr<UIButton>> buttons_;
    bool visible_ = false;
    bool dismissing_ = false;
};

}  // namespace ui
