#pragma once
// The invitation screen, presented by the contacts page: the contacts of "Invitation.data"
// (those the app server reports not registered) in 27 sections "A" to "Z", "#" with an index
// bar. The invitation text comes from the app server (phone_vos/get_inviter_text) as
// "content\nurl"; until it has come a tap on a row does nothing. A tap then opens the pop-up
// with the contact's name and the text; its send button opens the text-message composer
// addressed to the stored number, and the composer's end closes the pop-up with a 1 s toast.
// Main thread.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phone/QQContactModel.h"
#include "phone/QQMessageView.h"
#include "platform/ui/MFMessageComposeViewController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

class AppSession;

class QQInvitationViewController : public ui::UIViewController,
                                   public ui::UITableViewDataSource,
                                   public ui::UITableViewDelegate,
                                   public ui::MFMessageComposeViewControllerDelegate {
public:
    static constexpr double kToastSeconds = 1;
    static constexpr double kBarHeight = 64;

    explicit QQInvitationViewController(std::shared_ptr<AppSession> session);

    std::weak_ptr<ui::UITableView> tableView;
    std::map<std::string, std::vector<QQContactModel>> invitationDic;
    std::string messageStr;
    bool hasInvitationMessage = false;
    std::shared_ptr<QQMessageView> messageView;

    void loadView() override;
    void viewDidLoad() override;
    void backBtnClick();
    void requestInvitationText();
    void loadInvitations();
    // The pop-up's send button for the contact.
    void sendInvitation(const QQContactModel& contact);

    std::optional<long> numberOfSectionsInTableView(const Table&) override;
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    Cell tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(const Table&, long section) override;
    std::optional<std::vector<std::string>> sectionIndexTitlesForTableView(const Table&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

    void messageComposeViewController(const std::shared_ptr<ui::MFMessageComposeViewController>& controller,
                                      ui::MessageComposeResult result) override;

private:
    const std::vector<QQContactModel>& section(long i) const;
    std::shared_ptr<ui::UIView> window();

    std::shared_ptr<AppSession> session_;
};
