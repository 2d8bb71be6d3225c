/*
 * Lets the member type a nickname and hands it to the chat manager. viewDidLoad stacks a text
 * field, a save button and a tip label, each placed from the frame of the one above, so the three
 * setup calls must keep their order. doSave checks the text on the main thread, makes the blocking
 * call on a global queue and returns to the main queue to close the screen. The flag saving_
 * covers that whole round trip.
 */
#include "chat/EditNicknameViewController.h"

#include <cmath>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "base/AppStrings.h"
#include "base/NSString+Size.h"
#include "base/UIViewController+DismissKeyboard.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/CALayer.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "session/AppSession.h"

using namespace ui;

namespace {
// Shared width of the field, the button and the tip, which lines up their left and right edges.
constexpr double kWidth = 290;
}

EditNicknameViewController::EditNicknameViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

void EditNicknameViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setTitle(appString("setting.editName"));
    view()->setBackgroundColor(UIColor::whiteColor());
    setupTextField();
    setupButton();
    setupLabel();
    setupForDismissKeyboard(*this);
}

// Centres the field from the view's current width: at 320 points x is (320 - 290) / 2 = 15. The
// button and the label copy this x, so they move with it.
void EditNicknameViewController::setupTextField() {
    const double x = (view()->frame().size.width - kWidth) / 2;
    nickTextField = UITextField::initWithFrame(CGRectMake(x, 20, kWidth, 40));
    nickTextField->layer()->cornerRadius = 5;
    nickTextField->layer()->borderWidth = 0.5;
    nickTextField->layer()->borderColor = UIColor::lightGrayColor();
    nickTextField->setBackgroundColor(UIColor::whiteColor());
    nickTextField->setFont(UIFont::systemFontOfSize(15));
    nickTextField->setPlaceholder(appString("setting.inputName"));
    nickTextField->setReturnKeyType(UIReturnKeyNext);
    nickTextField->setDelegate(selfAs<EditNicknameViewController>());
    nickTextField->setAccessibilityIdentifier("nicknameField");
    nickTextField->addTarget(selfAs<EditNicknameViewController>(), &EditNicknameViewController::textFieldDidChange,
                             UIControlEventEditingChanged);
    view()->addSubview(nickTextField);
}

// Needs nickTextField to exist already, as its frame gives the position: the field ends at 20 + 40
// = 60, so the button starts at 70.
void EditNicknameViewController::setupButton() {
    const CGRect field = nickTextField->frame();
    saveButton = UIButton::initWithFrame(CGRectMake(field.origin.x, CGRectGetMaxY(field) + 10, kWidth, 40));
    saveButton->setBackgroundColor(UIColor::colorWithRed(0, 172 / 255.0, 1, 1));
    saveButton->setTitle(appString("setting.saveName"), UIControlStateNormal);
    saveButton->setAccessibilityIdentifier("nicknameSave");
    saveButton->addTarget(selfAs<EditNicknameViewController>(), &EditNicknameViewController::doSave,
                          UIControlEventTouchUpInside);
    view()->addSubview(saveButton);
}

// Needs saveButton to exist already. The tip is measured at the fixed width with a height limit of
// 10000, in effect none, so the label is as tall as its text and a longer translation still gets
// its room.
void EditNicknameViewController::setupLabel() {
    const CGRect button = saveButton->frame();
    const std::string text = appString("setting.edittips");
    const auto font = UIFont::systemFontOfSize(14);
    const double height = sizeWithFontMaxSize(text, font, CGSizeMake(kWidth, 10000)).height;
    tipLabel = UILabel::initWithFrame(CGRectMake(button.origin.x, CGRectGetMaxY(button) + 10, kWidth, height));
    tipLabel->setText(text);
    tipLabel->setFont(font);
    tipLabel->setTextAlignment(NSTextAlignmentLeft);
    tipLabel->setTextColor(UIColor::lightGrayColor());
    // The line count is the measured height divided by the font size and rounded down: a height of
    // 34 gives 34 / 14 = 2.4, so 2 lines.
    tipLabel->setNumberOfLines(int(std::floor(height / 14)));
    tipLabel->setAccessibilityIdentifier("nicknameTip");
    view()->addSubview(tipLabel);
}

// Runs on each edit: the tip turns red as soon as the field holds text and goes back to gray when
// it is emptied.
void EditNicknameViewController::textFieldDidChange() {
    tipLabel->setTextColor(nickTextField->text().empty() ? UIColor::lightGrayColor() : UIColor::redColor());
}

void EditNicknameViewController::doSave() {
    // A second tap while a save is under way is dropped, so there is one call and one pop for each
    // save.
    if (saving_) return;
    const std::string text = nickTextField->text();
    if (text.empty()) {
        UIAlertView::initWithTitle(appString("prompt"), appString("setting.namenotempty"), nullptr, appString("ok"))
            ->show();
        return;
    }
    // Set after the empty check, so a refused save leaves the button working.
    saving_ = true;
    std::weak_ptr<EditNicknameViewController> weak = selfAs<EditNicknameViewController>();
    auto chat = session_->chatManager();
    // The client waits for the service's answer: set off the main thread, pop once answered.
    platform::DispatchQueue::global()->async([weak, chat, text] {
        // Works on copies of the text and the manager pointer, so neither later typing nor the
        // closing of the screen affects the call.
        chat->setApnsNickname(text);
        platform::DispatchQueue::main()->async([weak] {
            // The screen may have gone while the call was waiting; then there is nothing to reset
            // or pop.
            auto self = weak.lock();
            if (!self) return;
            self->saving_ = false;
            if (auto nav = self->navigationController()) nav->popViewControllerAnimated(true);
        });
    });
}
