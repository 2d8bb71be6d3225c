#pragma once
// The invitation pop-up: the view itself is a full-screen dimming layer; the card (a picture
// with the title, a separator, the text and the send button) is a separate view put on the key
// window above it. Showing fades the layer in (0.3 s), then puts the card up and grows it
// through 18 scale steps with an overshoot (0.5 s); hiding shrinks it back, takes the card
// away 0.4 s later and fades the layer out (0.3 s); hidden during the fade-in, the card never
// comes up. A touch beginning on the layer, outside the card, hides it. Main thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class QQMessageView : public ui::UIView {
public:
    static constexpr double kFadeSeconds = 0.3, kScaleSeconds = 0.5, kRemoveAfterSeconds = 0.4;
    static constexpr double kDimmedAlpha = 0.4;
    static constexpr double kTitleHeight = 30, kSeparatorHeight = 0.7, kGap = 5, kSendHeight = 27;

    // A new pop-up over the whole screen, black and fully transparent.
    static std::shared_ptr<QQMessageView> messageView();

    std::shared_ptr<ui::UIImageView> backgroundView;  // the card
    std::shared_ptr<ui::UILabel> titleLabel, contentLabel;
    std::shared_ptr<ui::UIButton> sendBtn;
    std::function<void()> callBack;

    void initialize() override;
    // Lays the card out for the title and the text, as tall as its contents, then showMe.
    void showMessageWithTitle(const std::string& title, const std::string& content);
    void showMe();
    void hideMe();
    void sendBtnClick();
    // The card is on the window (between the end of the fade-in and hideMe's removal).
    bool isCardShown() const { return backgroundView && backgroundView->superview() != nullptr; }

    // The scale steps of showing and hiding.
    static std::vector<double> showScales();
    static std::vector<double> hideScales();

    void touchesBegan(const ui::UITouchSet& touches, const std::shared_ptr<ui::UIEvent>& event) override;

private:
    bool hiding_ = false;
};
