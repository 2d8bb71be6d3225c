/*
 * Builds a message screen in code and reports one outcome to a delegate. loadView lays out the
 * views, viewWillAppear fills the labels from the public fields, and send and cancel both end in
 * finish, where finished_ lets only the first outcome through. Whether texts can be sent and
 * whether the next send fails are process-wide settings, shared by all composers.
 */
#include "platform/ui/MFMessageComposeViewController.h"

#include <atomic>

#include "platform/services/ServiceCallLog.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"

namespace ui {

namespace {

// A value set here holds for every composer until it is set again, so a test that changes it has
// to put nullopt back.
std::optional<bool>& canSendSetting() {
    static std::optional<bool> can;
    return can;
}

bool& nextSendFails() {
    static bool fails = false;
    return fails;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // The separator goes in front of an item once out has text, so "a" and "b" give "a, b".
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

}  // namespace

bool MFMessageComposeViewController::canSendText() { return canSendSetting().value_or(true); }
void MFMessageComposeViewController::setCanSendText(std::optional<bool> can) { canSendSetting() = can; }
void MFMessageComposeViewController::setNextSendFails(bool fails) { nextSendFails() = fails; }

void MFMessageComposeViewController::loadView() {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::whiteColor());
    root->setAccessibilityIdentifier("messageComposer");

    auto bar = UIView::initWithFrame(CGRectMake(0, 0, w, 64));
    bar->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
    root->addSubview(bar);
    auto title = UILabel::initWithFrame(CGRectMake(80, 20, w - 160, 44));
    title->setText("新信息");
    title->setFont(UIFont::boldSystemFontOfSize(17));
    title->setTextAlignment(NSTextAlignmentCenter);
    bar->addSubview(title);
    auto button = [&](const char* id, const char* text, double x, void (MFMessageComposeViewController::*action)()) {
        auto b = UIButton::buttonWithType(UIButtonTypeSystem);
        b->setAccessibilityIdentifier(id);
        b->setFrame(CGRectMake(x, 20, 64, 44));
        b->setTitle(text, UIControlStateNormal);
        b->addTarget(selfAs<MFMessageComposeViewController>(), action, UIControlEventTouchUpInside);
        bar->addSubview(b);
    };
    button("composerCancelBtn", "取消", 8, &MFMessageComposeViewController::cancel);
    // The button is 64 wide, so w - 72 leaves 8 points at the right, the same margin as the cancel
    // button has at the left.
    button("composerSendBtn", "发送", w - 72, &MFMessageComposeViewController::send);

    auto to = UILabel::initWithFrame(CGRectMake(12, 72, w - 24, 24));
    to->setAccessibilityIdentifier("composerRecipients");
    to->setFont(UIFont::systemFontOfSize(15));
    root->addSubview(to);
    // Held weakly, as the view tree owns the labels; viewWillAppear skips a label that is gone.
    recipientsLabel_ = to;
    auto text = UILabel::initWithFrame(CGRectMake(12, 108, w - 24, 200));
    text->setAccessibilityIdentifier("composerBody");
    text->setFont(UIFont::systemFontOfSize(15));
    // 0 means no limit on lines, so the body can wrap as far as it needs.
    text->setNumberOfLines(0);
    root->addSubview(text);
    bodyLabel_ = text;
    setView(root);
}

// The fields are set after the screen is made: shown once it comes on screen.
void MFMessageComposeViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (auto to = recipientsLabel_.lock()) to->setText("收件人: " + joined(recipients));
    if (auto text = bodyLabel_.lock()) {
        text->setText(body);
        const CGRect f = text->frame();
        // The text must be set before this, as the size is worked out from it. Only the height
        // changes; the 200 given in loadView lasts until here.
        const CGSize fits = text->sizeThatFits(CGSizeMake(f.size.width, 0));
        text->setFrame(CGRectMake(f.origin.x, f.origin.y, f.size.width, fits.height));
    }
}

void MFMessageComposeViewController::send() {
    // finish has the same check, but it comes too late for send: a second press would already have
    // recorded the message again.
    if (finished_) return;
    if (nextSendFails()) {
        // Cleared before the delegate is told, so a new send started from its callback does not
        // fail too.
        nextSendFails() = false;
        return finish(MessageComposeResultFailed);
    }
    platform::Value to = platform::Value::array();
    for (const auto& r : recipients) to.push_back(r);
    // Recorded before finish, so the delegate can already find the message in the log.
    platform::services::ServiceCallLog::record(kSendCall, platform::Value{{"recipients", to}, {"body", body}});
    finish(MessageComposeResultSent);
}

void MFMessageComposeViewController::cancel() { finish(MessageComposeResultCancelled); }

void MFMessageComposeViewController::finish(MessageComposeResult result) {
    if (finished_) return;
    // Set before the delegate is called, so a send or cancel from inside the callback does
    // nothing. It is also set when the delegate is gone.
    finished_ = true;
    if (auto d = messageComposeDelegate.lock())
        d->messageComposeViewController(selfAs<MFMessageComposeViewController>(), result);
}

}  // namespace ui
