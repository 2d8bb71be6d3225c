#pragma once
// The member's conversations in the social tab's messages segment, over the kit's list: row
// titles and avatars from the profile cache, the robots and the joined groups (a group's
// subject and public flag are kept in the conversation's ext, so a left group keeps its row),
// the latest message's preview and time, a tap opening the chat screen (the robot chat for a
// robot) and the network-state header. At load
// the conversations without messages and every chatroom conversation are deleted. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chatkit/lists/VelkConversationListViewController.h"

class KQConversation;
namespace ui {
class UITextField;
class UIView;
}

class ConversationListController : public VelkConversationListViewController,
                                   public VelkConversationListViewControllerDelegate,
                                   public VelkConversationListViewControllerDataSource {
public:
    using Model = VelkConversationListViewController::Model;
    using Screen = VelkConversationListViewControllerDataSource::Screen;
    static constexpr const char* kGroupSubjectKey = "groupSubject";
    static constexpr const char* kIsPublicKey = "isPublic";

    explicit ConversationListController(std::shared_ptr<AppSession> session);

    void viewDidLoad() override;

    // Reloads the rows from the database and hides the progress indicator.
    void refreshDataSource();
    void isConnect(bool connected);
    // State 1 (disconnected) shows the network header; any other hides it.
    void networkChanged(std::int64_t connectionState);
    void removeEmptyConversationsFromDB();
    const std::shared_ptr<ui::UIView>& networkStateView();

    // Pushes the robot list.
    void openRobotList();
    // The chat settings list and the backup page (scenes "SettingsViewController" and
    // "BackupViewController" of the storyboard "Chat").
    void openSettings();
    void openBackup();
    // Opens the chat of a conversation on this list's navigation stack (the robot chat for a
    // robot), titled `title`.
    void openChat(const std::shared_ptr<KQConversation>& conversation, const std::string& title);

    // Data source and delegate of the kit list.
    std::optional<Model> conversationListViewControllerModelForConversation(
        const Screen&, const std::shared_ptr<KQConversation>& conversation) override;
    std::optional<std::string> conversationListViewControllerLatestMessageTitleForConversationModel(
        const Screen&, const Model& model) override;
    std::optional<std::string> conversationListViewControllerLatestMessageTimeForConversationModel(
        const Screen&, const Model& model) override;
    void conversationListViewControllerDidSelectConversationModel(
        const std::shared_ptr<VelkConversationListViewController>&, const Model& model) override;

    // Chat-manager events beyond the kit's.
    bool respondsTo(std::string_view event) const override;
    void didReceiveOfflineMessages(const std::vector<std::shared_ptr<KQMessage>>& messages) override;

    // The display name of a conversation: a robot's nickname or the profile cache's nickname for
    // a chat, the stored subject (else the id) for a group, the id for a chatroom.
    static std::string showName(const KQConversation& conversation);

private:
    std::shared_ptr<ui::UIView> networkStateView_;
};
