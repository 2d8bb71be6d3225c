#pragma once
// "聊天记录备份和恢复": backs the member's chat history up on the messaging service and
// restores it. Each tap starts the client's job with a new progress indicator that follows the
// job's progress and goes with a hint of its result; a tap while a job runs gets the client's
// refusal as its hint. Main thread.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/UIViewController.h"

class AppSession;

namespace ui {
class ProgressHUD;
}

class BackupViewController : public ui::UIViewController {
public:
    explicit BackupViewController(std::shared_ptr<AppSession> session);

    void viewDidLoad() override;
    void backupAction();
    void restoreAction();
    // The current indicator's progress (0 to 1).
    void setProgress(float progress);

    // The indicator of the last tap.
    std::shared_ptr<ui::ProgressHUD> hud;

private:
    using Finish = std::string (*)(std::int64_t status);
    // Runs one job: progress and status reports hop to main; a final status hides the job's
    // own indicator and shows the hint `finish` gives for it (empty: not final).
    template <class Start>
    void run(const std::shared_ptr<ui::ProgressHUD>& jobHud, Start start, Finish finish);

    std::shared_ptr<AppSession> session_;
};
