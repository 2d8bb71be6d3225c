/*
 * Builds a screen with two buttons and runs the messaging client's backup and restore jobs from
 * them. Each action puts up an indicator, keeps it in `hud` and passes it to run() with a call
 * that starts the job and a function that words its final status. The job's callbacks hold the
 * screen and the indicator weakly, so a running job keeps neither alive, and they touch views on
 * the main queue.
 */
#include "chat/BackupViewController.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "base/UIViewController+HUD.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

// The client's reports (KQChatManager+Backup): backup 5 cancelled, 6 failed, 7 finished;
// restore 4 cancelled, 5 failed, 6 finished.
std::string backupFinish(std::int64_t status) {
    // The codes overlap with the restore ones: 5 reads as cancelled here and as failed in
    // restoreFinish, so each action has to pass its own function to run().
    switch (status) {
        case 5: return "备份已取消";
        case 6: return "备份失败";
        case 7: return "备份完成";
        // The empty text makes run() leave the indicator up and show no hint; a new final code
        // needs its own case, or its indicator would stay.
        default: return "";
    }
}

std::string restoreFinish(std::int64_t status) {
    switch (status) {
        case 4: return "恢复已取消";
        case 5: return "恢复失败";
        case 6: return "恢复完成";
        default: return "";
    }
}

std::shared_ptr<UIButton> blackButton(const std::string& title, CGRect frame) {
    auto button = UIButton::initWithFrame(frame);
    button->setBackgroundColor(UIColor::blackColor());
    button->setTitle(title, UIControlStateNormal);
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    return button;
}

}  // namespace

// The session must not be null: both actions call through it unchecked.
BackupViewController::BackupViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

void BackupViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle("聊天记录备份和恢复");
    view()->setBackgroundColor(UIColor::whiteColor());
    const double w = view()->frame().size.width;
    auto text = UILabel::initWithFrame(CGRectMake(20, 50, w - 40, 150));
    text->setNumberOfLines(0);
    text->setFont(UIFont::systemFontOfSize(15));
    text->setTextColor(UIColor::grayColor());
    text->setText("你可以将聊天记录备份到云端，当你在另一台手机登录时，可以登录并下载。聊天记录将在云端存储7天，过期清除。");
    view()->addSubview(text);
    // Two equal buttons with 20 points at the sides and between them: for a 320-point view each is
    // 130 wide, at x 20 and 170, and top is 50 + 150 + 50 = 250.
    const double width = (w - 60) / 2, top = CGRectGetMaxY(text->frame()) + 50;
    auto self = selfAs<BackupViewController>();
    auto backup = blackButton("开始备份", CGRectMake(20, top, width, 50));
    backup->setAccessibilityIdentifier("backupStart");
    backup->addTarget(self, &BackupViewController::backupAction, UIControlEventTouchUpInside);
    view()->addSubview(backup);
    auto restore = blackButton("开始恢复", CGRectMake(CGRectGetMaxX(backup->frame()) + 20, top, width, 50));
    restore->setAccessibilityIdentifier("restoreStart");
    restore->addTarget(self, &BackupViewController::restoreAction, UIControlEventTouchUpInside);
    view()->addSubview(restore);
}

// Calls `start` once, before returning, with the progress and completion callbacks. A template
// because the actions pass generic lambdas, which take the callbacks in their own closure types.
template <class Start>
void BackupViewController::run(const std::shared_ptr<ProgressHUD>& jobHud, Start start, Finish finish) {
    std::weak_ptr<BackupViewController> weak = selfAs<BackupViewController>();
    std::weak_ptr<ProgressHUD> weakHud = jobHud;
    start(
        [weak, weakHud](float progress) {
            platform::DispatchQueue::main()->async([weak, weakHud, progress] {
                auto self = weak.lock();
                auto own = weakHud.lock();
                // After a second tap `hud` is the newer indicator. A late 0.4 from the first job
                // then fails the comparison and goes to the first job's own indicator, so the
                // newer one doesn't jump. The second branch also serves an indicator that outlives
                // the screen.
                if (self && own && own == self->hud) self->setProgress(progress);
                else if (own) own->setProgress(progress);
            });
        },
        [weakHud, finish](std::int64_t status, std::shared_ptr<KQError> error) {
            const std::string result = finish(status);
            // A status that isn't final leaves the indicator in place for the reports still to
            // come.
            if (result.empty()) return;
            // A partial restore (1040) names what came back in its description.
            const std::string hint = error ? result + "：" + error->description() : result;
            platform::DispatchQueue::main()->async([weakHud, hint] {
                if (auto own = weakHud.lock()) {
                    // Set before hiding, so that the indicator leaves the view once hidden; each
                    // tap adds a new one, and they would pile up otherwise.
                    own->setRemoveFromSuperViewOnHide(true);
                    own->hide(true);
                }
                // Outside the check on the indicator: the result is still announced when the
                // indicator or the screen has gone.
                showHint(hint);
            });
        });
}

void BackupViewController::backupAction() {
    showHudInView(*this, view(), "加载数据");
    // Read back after showHudInView, which puts the indicator up; run() needs this very object to
    // tell this job's reports from another's.
    hud = HUD(*this);
    auto chat = session_->chatManager();
    run(hud, [chat](auto progress, auto completion) { chat->asyncBackupMessagesWithProgress(progress, completion); },
        &backupFinish);
}

void BackupViewController::restoreAction() {
    showHudInView(*this, view(), "恢复备份");
    hud = HUD(*this);
    // Determinate mode draws the fraction that setProgress() supplies; backupAction leaves the
    // mode as it was set up.
    hud->setMode(ProgressHUDMode::Determinate);
    auto chat = session_->chatManager();
    run(hud, [chat](auto progress, auto completion) { chat->asyncRestoreBackupsWithProgress(progress, completion); },
        &restoreFinish);
}

void BackupViewController::setProgress(float progress) {
    // `hud` is null until the first tap, and a call before that does nothing.
    if (hud) hud->setProgress(progress);
}
