#pragma once
// The chat settings list: switches for the messaging client's automatic sign-in, connecting by
// IP, deleting a conversation on leaving a group and the call statistics panel; entries for
// the push options, the blocked list, diagnostics, the push nickname and the profile editor;
// the video bitrate prompt; and below the list the sign-out button. Signing out (1002, nobody
// signed in, counts as done) empties the apply list and posts "loginStateChange" false, which
// the app shell answers with the sign-in screen. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIAlertView.h"
#include "platform/ui/UITableViewController.h"

class AppSession;

namespace ui {
class UIButton;
class UISwitch;
}  // namespace ui

class SettingsViewController : public ui::UITableViewController, public ui::UIAlertViewDelegate {
public:
    // The user defaults the list writes (the call screen reads the last two).
    static constexpr const char* kUseIpDefault = "identifier_userip_enable";
    static constexpr const char* kShowCallInfoDefault = "showCallInfo";
    static constexpr const char* kBitrateDefault = "TessaVoLocalCallBitrate";

    explicit SettingsViewController(std::shared_ptr<AppSession> session,
                                     ui::UITableViewStyle style = ui::UITableViewStylePlain);

    void viewDidLoad() override;

    // Made on first use.
    std::shared_ptr<ui::UISwitch> autoLoginSwitch();
    std::shared_ptr<ui::UISwitch> ipSwitch();
    std::shared_ptr<ui::UISwitch> delConversationSwitch();
    std::shared_ptr<ui::UISwitch> showCallInfoSwitch();
    std::shared_ptr<ui::UIView> footerView();

    void refreshConfig();
    void logoutAction();

    // The bitrate entry's value when it is one whole integer (sign and blanks around it
    // allowed) from 150 to 1000.
    static std::optional<long> acceptedBitrate(const std::string& text);

    long tableViewNumberOfRowsInSection(const Table&, long) override { return 10; }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return 50; }
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void alertViewClickedButtonAtIndex(const Alert& alert, long index) override;

private:
    void autoLoginChanged();
    void useIpChanged();
    void delConversationChanged();
    void showCallInfoChanged();
    std::shared_ptr<ui::UISwitch> makeSwitch(const char* identifier, void (SettingsViewController::*action)());
    void place(const std::shared_ptr<ui::UISwitch>& sw, const std::shared_ptr<ui::UITableViewCell>& cell);

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<ui::UISwitch> autoLoginSwitch_, ipSwitch_, delConversationSwitch_, showCallInfoSwitch_;
    std::shared_ptr<ui::UIView> footerView_;
};
