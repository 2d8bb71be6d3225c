#pragma once
// The social tab's root: conversations, friends or the play page under one bar that holds the
// member's own round avatar (opening the own profile, which whitens the bar), the three
// segment buttons with their underlines, the unread and pending-request badges and the add
// button. Segments only show and hide their containers, so each list keeps its state and
// scroll. Each appearance recounts the badges, shows the cached own avatar (asking the server
// when none is usable: only an "ok" reply is used and cached) and sets the push nickname off
// main. Main thread.
#include <memory>
#include <string>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "platform/ui/UIViewController.h"

class AppSession;
class ContactListViewController;
class ConversationListController;
namespace ui {
class UIButton;
class UIImageView;
class UILabel;
class UIView;
}  // namespace ui

class FriendViewController : public ui::UIViewController, public IChatManagerDelegate {
public:
    static const ui::UIColor& accentColor();

    explicit FriendViewController(std::shared_ptr<AppSession> session);
    ~FriendViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void messageBtnClink();
    void friendBtnClick();
    void playBtnClick();
    void userIconBtnClick();
    void addFriendBtnAction();
    void openRobotList();
    void openMyChatrooms();
    // The chat settings list and the backup page (scenes "SettingsViewController" and
    // "BackupViewController" of the storyboard "Chat").
    void openSettings();
    void openBackup();
    // The member's groups (scene "GroupListViewController" of the storyboard "Chat").
    void openGroupList();

    void getUnreadMessageCount();
    void configerNavigatonIcon();
    void requestOurServerForDataConversation();

    bool respondsTo(std::string_view event) const override;
    void didReceiveMessage(kqchat::Message message) override;
    void didReceiveBuddyRequest(const std::string& username, const std::optional<std::string>& message) override;

    const std::shared_ptr<ConversationListController>& conversationList() const { return conversations_; }
    const std::shared_ptr<ContactListViewController>& contactList() const { return contacts_; }
    const std::shared_ptr<ui::UIView>& messageView() const { return messageView_; }
    const std::shared_ptr<ui::UIView>& friendView() const { return friendView_; }
    const std::shared_ptr<ui::UIView>& playView() const { return playView_; }
    const std::shared_ptr<ui::UILabel>& messageBadge() const { return badgeMessage_; }
    const std::shared_ptr<ui::UILabel>& friendBadge() const { return badgeFriend_; }
    const std::shared_ptr<ui::UIImageView>& iconView() const { return iconView_; }
    const std::string& iconURL() const { return iconURL_; }

private:
    // Pushes a scene of the storyboard "Chat" over the tab bar.
    void pushChatScene(const std::string& identifier);
    void configureChild();
    void select(int segment);
    void setPushNickname(const std::string& nickname);
    std::string ownMessagingName() const;

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<ui::UIButton> userIconBtn_, messageBtn_, friendBtn_, playBtn_, addFriendBtn_;
    std::shared_ptr<ui::UIView> messageLine_, friendLine_, playLine_;
    std::shared_ptr<ui::UILabel> badgeMessage_, badgeFriend_;
    std::shared_ptr<ui::UIView> messageView_, friendView_, playView_;
    std::shared_ptr<ui::UIImageView> iconView_;
    std::string iconURL_;
    std::shared_ptr<ConversationListController> conversations_;
    std::shared_ptr<ContactListViewController> contacts_;
};
