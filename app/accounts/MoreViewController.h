#pragma once
// The "更多" screen of another member's profile: the signed-in member's remark on that member
// and whether that member is on the signed-in member's block list, both kept by the app
// server. A saved remark posts "changeRemarks" ({"remarks": text}); an accepted block change
// posts "laodData", blocks (or unblocks) that member's messages in the chat engine's blocked
// list as well, and closes the screen. A refused or unsent change puts the button or the
// switch back and says so. Built in code; main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIViewController.h"

namespace ui {
class ProgressHUD;
class UILabel;
class UISwitch;
class UITextField;
}  // namespace ui
class AppSession;

class MoreViewController : public ui::UIViewController {
public:
    static constexpr double kToastSeconds = 2;
    static constexpr double kHintSeconds = 3;

    explicit MoreViewController(std::shared_ptr<AppSession> session);

    // Set by the opener before the screen shows.
    std::string member_nameby;
    // The member's messaging user name (their phone number with their own store's suffix, as
    // they chat); empty: made from member_nameby by the build's rule.
    std::string member_chatter;
    std::optional<std::string> member_remarks;
    std::optional<std::string> blacklist;

    std::shared_ptr<ui::UITextField> remarksTextField;
    std::shared_ptr<ui::UISwitch> blackSwitch;
    std::shared_ptr<ui::ProgressHUD> loadHUD;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    void editing();
    void setupRemarks();
    void joinBlack();
    void blackListForTag(const std::string& tag);

private:
    std::shared_ptr<ui::UILabel> label(const std::string& text, double x, double y);
    void remarkReplied(bool accepted);
    void blockReplied(const std::string& tag, bool accepted, bool sent);
    void hideLoad();

    std::shared_ptr<AppSession> session_;
    bool keyboardAsked_ = false;
};
