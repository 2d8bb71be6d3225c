#pragma once
// The app's chat screen over the kit's: round avatars and the app's bubbles, a back button that
// deletes a conversation left without messages, the clear button of one-to-one chats (the
// details button of groups and chatrooms), the long-press menu by kind (text: copy, delete,
// forward; picture: delete, forward; other kinds: delete), profiles from avatars, big animated
// emotions (CustomMessageCell) and the app notifications below. Main thread.
//
// Notifications observed, with the object each carries:
//   "RemoveAllMessages"   platform::Value string, the group id: empties the chat of that group
//   "ExitGroup"           none: closes the details and this screen
//   "insertCallMessage"   KQMessage, the call record the call screen stored: a row when the
//                         record's chatter is this conversation's
//   "callOutWithChatter"  platform::Value {"chatter", "type"}; "callControllerClose": none
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chatkit/messages/VelkMessageViewController.h"
#include "platform/ui/UIAlertView.h"

class ChatViewController : public VelkMessageViewController,
                           public VelkMessageViewControllerDelegate,
                           public VelkMessageViewControllerDataSource,
                           public ui::UIAlertViewDelegate {
public:
    using Model = VelkMessageViewController::Model;
    static constexpr const char* kRemoveAllMessages = "RemoveAllMessages";
    static constexpr const char* kExitGroup = "ExitGroup";
    static constexpr const char* kInsertCallMessage = "insertCallMessage";
    static constexpr const char* kCallControllerClose = "callControllerClose";

    // Null for an empty chatter; type 0 chat, 1 group, 2 chatroom.
    static std::shared_ptr<ChatViewController> make(std::shared_ptr<AppSession> session, const std::string& chatter,
                                                    std::int64_t conversationType);
    explicit ChatViewController(std::shared_ptr<AppSession> session);
    ~ChatViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Actions.
    void backActionMy();
    void showGroupDetailAction();
    // The clear button: a confirmation, or the "no messages" hint on an empty screen.
    void deleteAllMessagesTapped();
    // "RemoveAllMessages" with a group id.
    void deleteAllMessagesForGroup(const std::string& groupId);
    void clearMessages();
    void transpondMenuAction();
    void exitGroup();
    void insertCallMessage(const std::shared_ptr<KQMessage>& record);
    // A call started from this chat (true) or the call screen closed (false).
    void handleCallNotification(bool callStarted);

    // The long-press menu.
    void _showMenuViewController(const std::shared_ptr<ui::UIView>& bubble, const ui::NSIndexPath& indexPath,
                                 std::int64_t messageType) override;
    bool canPerformMenuAction(const std::string& action) const override;
    void performMenuAction(const std::string& action) override;

    // Kit hooks.
    std::optional<std::shared_ptr<ui::UITableViewCell>> messageViewControllerCellForMessageModel(
        const std::shared_ptr<ui::UITableView>& table, const Model& model) override;
    std::optional<double> messageViewControllerHeightForMessageModel(const VelkMessageViewControllerDelegate::Screen&,
                                                                      const Model& model, double width) override;
    std::optional<Model> messageViewControllerModelForMessage(const VelkMessageViewControllerDataSource::Screen&,
                                                              const std::shared_ptr<KQMessage>& message) override;
    std::optional<bool> messageViewControllerCanLongPressRowAtIndexPath(
        const VelkMessageViewControllerDataSource::Screen&, const ui::NSIndexPath&) override {
        return true;
    }
    std::optional<bool> messageViewControllerDidSelectMessageModel(const VelkMessageViewControllerDelegate::Screen&,
                                                                   const Model&) override {
        return false;
    }
    bool messageViewControllerDidSelectAvatarMessageModel(const VelkMessageViewControllerDelegate::Screen&,
                                                          const Model& model) override;

    void alertViewClickedButtonAtIndex(const Alert& alert, long index) override;

    // The app's look of every message cell, recorded once on the class-wide values: its bubble
    // pictures, round 40-point avatars and voice-playing frames.
    static void applyMessageCellLook();

    // The titles of the menu last shown.
    const std::vector<std::string>& menuTitles() const { return menuTitles_; }

protected:
    const std::shared_ptr<AppSession>& appSession() const { return appSession_; }

private:
    void setupBarButtonItem();
    void push(const std::shared_ptr<ui::UIViewController>& screen);

    std::shared_ptr<AppSession> appSession_;
    std::vector<platform::NotificationCenter::ObserverToken> appObservers_;
    std::vector<std::string> menuTitles_;
    std::shared_ptr<void> edgePan_;
};
