#pragma once
// An action sheet: a real view tree (title, buttons) along the bottom of the layer's own
// alert-level window. Indexes follow the order of making: the destructive button first, then
// the other buttons, then the cancel button; buttons added later follow. A tap on a button
// calls the delegate's clicked, then willDismiss; the sheet leaves and didDismiss follows on
// the next main-queue turn. A tap outside the sheet cancels it when it has a cancel button:
// a delegate that handles "actionSheetCancel:" gets that call instead of clicked, otherwise
// the cancel button is clicked. One sheet is up at a time; showing another meanwhile is
// recorded and ignored. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/MulticastDelegate.h"
#include "platform/ui/UIView.h"

namespace ui {

class UIActionSheet;
class UIButton;
class UIControl;

enum UIActionSheetStyle {
    UIActionSheetStyleAutomatic = -1,
    UIActionSheetStyleDefault = 0,
    UIActionSheetStyleBlackTranslucent = 2,
    UIActionSheetStyleBlackOpaque = 1,
};

// Name actionSheetCancelEvent in respondsTo to get actionSheetCancel.
class UIActionSheetDelegate : public platform::DelegateBase {
public:
    static constexpr std::string_view actionSheetCancelEvent = "actionSheetCancel:";
    using Sheet = std::shared_ptr<UIActionSheet>;
    virtual void actionSheetClickedButtonAtIndex(const Sheet&, long) {}
    virtual void willPresentActionSheet(const Sheet&) {}
    virtual void didPresentActionSheet(const Sheet&) {}
    virtual void actionSheetWillDismissWithButtonIndex(const Sheet&, long) {}
    virtual void actionSheetDidDismissWithButtonIndex(const Sheet&, long) {}
    virtual void actionSheetCancel(const Sheet&) {}
};

class UIActionSheet : public UIView {
public:
    static constexpr double kMargin = 8;
    static constexpr double kButtonHeight = 57;

    static std::shared_ptr<UIActionSheet> initWithTitle(std::optional<std::string> title,
                                                        const std::shared_ptr<UIActionSheetDelegate>& delegate,
                                                        std::optional<std::string> cancelButtonTitle,
                                                        std::optional<std::string> destructiveButtonTitle,
                                                        std::vector<std::string> otherButtonTitles = {});

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    std::shared_ptr<UIActionSheetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIActionSheetDelegate>& delegate) { delegate_ = delegate; }
    UIActionSheetStyle actionSheetStyle() const { return style_; }
    void setActionSheetStyle(UIActionSheetStyle style) { style_ = style; }

    long addButtonWithTitle(std::string title);
    long numberOfButtons() const { return long(buttonTitles_.size()); }
    std::string buttonTitleAtIndex(long index) const;
    const std::vector<std::string>& buttonTitles() const { return buttonTitles_; }
    long cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(long index) { cancelIndex_ = index; }
    long destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(long index) { destructiveIndex_ = index; }
    // The first index that is neither destructive nor cancel; -1 without one.
    long firstOtherButtonIndex() const;

    // Shows the sheet over the screen; the view must be on screen (recorded, else).
    void showInView(const std::shared_ptr<UIView>& view);
    // The view it was last shown in.
    std::shared_ptr<UIView> shownInView() const { return shownIn_.lock(); }
    bool isVisible() const { return visible_; }
    void dismissWithClickedButtonIndex(long index, bool animated);
    // A tap outside the sheet (see above).
    void cancel();

    // The button views by index (made when shown).
    const std::vector<std::shared_ptr<UIButton>>& buttons() const { return buttons_; }
    static std::shared_ptr<UIActionSheet> visibleActionSheet();
    // Removes the sheet without calling delegates (a fresh test app).
    static void discardAll();

private:
    void build();
    void buttonTapped(const std::shared_ptr<UIButton>& sender);
    void backdropTapped();
    void leave(long index, bool clicked);

    std::string title_;
    std::weak_ptr<UIActionSheetDelegate> delegate_;
    std::vector<std::string> buttonTitles_;
    long cancelIndex_ = -1, destructiveIndex_ = -1;
    UIActionSheetStyle style_ = UIActionSheetStyleAutomatic;
    std::weak_ptr<UIView> shownIn_;
    std::vector<std::shared_ptr<UIButton>> buttons_;
    std::shared_ptr<UIControl> backdrop_;
    bool visible_ = false;
};

}  // namespace ui
