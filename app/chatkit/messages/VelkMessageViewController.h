#pragma once
// The kit's chat screen for one conversation (one-to-one, group or chatroom): one table of
// message rows and time rows, loaded from the store 10 at a time from the newest backwards
// (older pages on pull-down), kept current from the chat manager's events, with read
// acknowledgements for the peer's one-to-one messages the member has seen, the input bar and
// its panels underneath, sending of texts, locations, pictures, voice and videos, taps on
// messages of each kind, resending, the long-press menu and, for a chatroom, joining and
// leaving. Owners customise it through a delegate and a data source whose operations are all
// optional (std::nullopt / false: not implemented).
//
// Threads: everything runs on the main thread except the tasks of messageQueue, which fetch
// pages and build rows from copies; the row list, the loaded messages and the time tag change
// on the main thread only, together, in one step with the table's reload.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "ChatService/KQChatManager/types/IKQChatProgressDelegate.h"
#include "chatkit/base/VelkRefreshTableViewController.h"
#include "chatkit/device/KQCDDeviceManager.h"
#include "chatkit/input/VelkChatBarMoreView.h"
#include "chatkit/input/VelkChatToolbar.h"
#include "chatkit/location/VelkLocationViewController.h"
#include "chatkit/messages/IMessageModel.h"
#include "chatkit/messages/VelkMessageCellDelegate.h"
#include "chatkit/messages/VelkMessageRows.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/NSIndexPath.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UIMenuController.h"

class AppSession;
class KQChatManager;
class KQConversation;
class KQMessage;
class VelkMessageViewController;
namespace platform {
class DispatchQueue;
}
namespace ui {
class UIGestureRecognizer;
class UILongPressGestureRecognizer;
class UIImage;
class UITableView;
}  // namespace ui

// Hold-to-talk events as the delegate hears them.
enum VelkRecordViewEventType : std::int32_t {
    VelkRecordViewTypeTouchDown = 0,
    VelkRecordViewTypeTouchUpInside = 1,
    VelkRecordViewTypeTouchUpOutside = 2,
    VelkRecordViewTypeDragInside = 3,
    VelkRecordViewTypeDragOutside = 4,
};

class VelkMessageViewControllerDelegate {
public:
    virtual ~VelkMessageViewControllerDelegate() = default;
    using Screen = std::shared_ptr<VelkMessageViewController>;
    using Model = std::shared_ptr<IMessageModel>;
    // nullopt: not implemented; a null cell falls back to the kit's cell too.
    virtual std::optional<std::shared_ptr<ui::UITableViewCell>> messageViewControllerCellForMessageModel(
        const std::shared_ptr<ui::UITableView>&, const Model&) {
        return std::nullopt;
    }
    // nullopt or 0: the kit's height.
    virtual std::optional<double> messageViewControllerHeightForMessageModel(const Screen&, const Model&, double) {
        return std::nullopt;
    }
    // The bool operations below answer false when not implemented.
    virtual bool messageViewControllerDidSendMessageModel(const Screen&, const Model&) { return false; }
    virtual bool messageViewControllerDidFailSendingMessageModel(const Screen&, const Model&,
                                                                 const std::shared_ptr<KQError>&) {
        return false;
    }
    virtual bool messageViewControllerDidReceiveHasReadAckForModel(const Screen&, const Model&) { return false; }
    virtual std::optional<bool> messageViewControllerDidSelectMessageModel(const Screen&, const Model&) {
        return std::nullopt;
    }
    virtual bool messageViewControllerDidSelectAvatarMessageModel(const Screen&, const Model&) { return false; }
    virtual bool messageViewControllerDidSelectMoreView(const Screen&, const std::shared_ptr<VelkChatBarMoreView>&,
                                                        std::int64_t /*index*/) {
        return false;
    }
    virtual bool messageViewControllerDidSelectRecordView(const Screen&, const std::shared_ptr<ui::UIView>&,
                                                          std::int32_t /*type*/) {
        return false;
    }
};

class VelkMessageViewControllerDataSource {
public:
    virtual ~VelkMessageViewControllerDataSource() = default;
    using Screen = std::shared_ptr<VelkMessageViewController>;
    using Model = std::shared_ptr<IMessageModel>;
    using Messages = std::vector<std::shared_ptr<KQMessage>>;
    // Main thread.
    virtual std::optional<std::shared_ptr<IKQChatProgressDelegate>> messageViewControllerProgressDelegateForMessageBodyType(
        const Screen&, std::int64_t /*bodyType*/) {
        return std::nullopt;
    }
    virtual void messageViewControllerUpdateProgress(const Screen&, float, const Model&,
                                                     const std::shared_ptr<IKQMessageBody>&) {}
    // These three run on messageQueue.
    virtual std::optional<std::string> messageViewControllerStringForDate(const Screen&, double /*secondsSince1970*/) {
        return std::nullopt;
    }
    virtual std::optional<Messages> messageViewControllerLoadMessageFromTimestamp(const Screen&, std::int64_t,
                                                                                 std::int64_t /*count*/) {
        return std::nullopt;
    }
    // A null model: the message gets no row.
    virtual std::optional<Model> messageViewControllerModelForMessage(const Screen&, const std::shared_ptr<KQMessage>&) {
        return std::nullopt;
    }
    // Main thread again.
    virtual std::optional<bool> messageViewControllerCanLongPressRowAtIndexPath(const Screen&, const ui::NSIndexPath&) {
        return std::nullopt;
    }
    // false: not implemented (the answer is not read otherwise).
    virtual bool messageViewControllerDidLongPressRowAtIndexPath(const Screen&, const ui::NSIndexPath&) { return false; }
    virtual std::optional<bool> messageViewControllerShouldMarkMessagesAsRead(const Screen&) { return std::nullopt; }
    virtual std::optional<bool> messageViewControllerShouldSendHasReadAckForMessage(const Screen&,
                                                                                   const std::shared_ptr<KQMessage>&,
                                                                                   bool /*read*/) {
        return std::nullopt;
    }
};

class VelkMessageViewController : public VelkRefreshTableViewController,
                                  public VelkMessageCellDelegate,
                                  public IChatManagerDelegate,
                                  public IKQChatProgressDelegate,
                                  public KQCDDeviceManagerDelegate,
                                  public KQChatToolbarDelegate,
                                  public VelkChatBarMoreViewDelegate,
                                  public KQLocationViewDelegate,
                                  public ui::UIMenuActionHandler {
public:
    using Model = std::shared_ptr<IMessageModel>;
    using Message = std::shared_ptr<KQMessage>;
    using Messages = std::vector<Message>;
    // A row: a time text or a message model.
    using Row = VelkMessageRows::Row;
    using Rows = VelkMessageRows::Rows;

    static constexpr std::int64_t kMessageCountOfPage = 10;
    static constexpr double kTimeCellHeight = 30.0;
    // Two messages further apart than this get a time row between them.
    static constexpr double kTimeRowGapSeconds = VelkMessageRows::kTimeRowGapSeconds;
    static constexpr const char* kOnceJoinedChatroomsKey = "OnceJoinedChatrooms_%@";
    // Posted by the more panel's call items with {"chatter", "type": 0 voice | 1 video} as the
    // notification's object (a platform::Value).
    static constexpr const char* kCallOutWithChatter = "callOutWithChatter";

    // initWithConversationChatter:conversationType: null for an empty chatter. The screen works
    // on the session's chat manager.
    static std::shared_ptr<VelkMessageViewController> initWithConversationChatter(std::shared_ptr<AppSession> session,
                                                                                 const std::string& chatter,
                                                                                 std::int64_t conversationType);
    template <class T>
    static std::shared_ptr<T> makeWithChatter(std::shared_ptr<AppSession> session, const std::string& chatter,
                                              std::int64_t conversationType) {
        if (chatter.empty()) return nullptr;
        auto screen = makeWithStyle<T>(ui::UITableViewStylePlain, std::move(session));
        screen->setUpConversation(chatter, conversationType);
        return screen;
    }
    explicit VelkMessageViewController(std::shared_ptr<AppSession> session);
    ~VelkMessageViewController() override;

    // ---- fields ------------------------------------------------------------------------------
    bool deleteConversationIfNull = true;
    bool scrollToBottomWhenAppear = true;
    bool isKicked = false;
    std::int64_t messageCountOfPage = kMessageCountOfPage;
    double timeCellHeight = kTimeCellHeight;
    const std::shared_ptr<KQConversation>& conversation() const { return conversation_; }
    // The chat partner the screen was made for.
    const std::string& chatter() const { return chatter_; }
    // The session's chat manager, which the screen works on.
    std::shared_ptr<KQChatManager> chatManager() const;
    // Milliseconds; negative: the next message gets a time row.
    double messageTimeIntervalTag() const { return rows_.timeTag(); }
    std::shared_ptr<VelkMessageViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VelkMessageViewControllerDelegate>& d) { delegate_ = d; }
    std::shared_ptr<VelkMessageViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<VelkMessageViewControllerDataSource>& d) { dataSource_ = d; }
    // The loaded messages, oldest first (spelled so).
    const Messages& messsagesSource() const { return rows_.messages(); }
    // The rows in display order (the kit's row list of this screen).
    const Rows& dataArray() const { return rows_.rows(); }
    const std::shared_ptr<ui::UIView>& chatToolbar() const { return chatToolbar_; }
    void setChatToolbar(const std::shared_ptr<ui::UIView>& toolbar);
    std::shared_ptr<ui::UIView> chatBarMoreView, faceView, recordView;
    const std::shared_ptr<ui::UILongPressGestureRecognizer>& lpgr() const { return lpgr_; }
    const std::shared_ptr<platform::DispatchQueue>& messageQueue() const { return messageQueue_; }
    const std::optional<ui::NSIndexPath>& menuIndexPath() const { return menuIndexPath_; }
    const std::shared_ptr<ui::UIImagePickerController>& imagePicker();
    bool isViewDidAppear() const { return isViewDidAppear_; }
    void setIsViewDidAppear(bool appeared);

    // ---- the list ----------------------------------------------------------------------------
    void tableViewDidTriggerHeaderRefresh() override;
    void addMessageToDataSource(const Message& message, const std::shared_ptr<IKQChatProgressDelegate>& progress);
    // The time rows and models of the messages, built from `tag` (advanced); any thread.
    Rows formatMessages(const Messages& messages, double& tag);
    void reloadTableViewDataWithMessage(const Message& message);
    void _scrollViewToBottom(bool animated);
    std::int64_t _messageTypeFromConversationType() const;
    // The screen's read-acknowledgement rule.
    bool _shouldSendHasReadAckForMessage(const Message& message, bool read) const;
    bool _shouldMarkMessageAsRead();
    // Runs once every task queued on messageQueue so far has applied on the main thread.
    void whenQueueDrained(std::function<void()> done);

    // ---- sending -----------------------------------------------------------------------------
    // The sends below are virtual so a subclass can build its messages with its own ext.
    void sendTextMessage(const std::string& text);
    virtual void sendTextMessage(const std::string& text, const std::optional<platform::Value>& ext);
    virtual void sendLocationMessageLatitude(double latitude, double longitude, const std::string& address);
    virtual void sendImageMessage(const std::shared_ptr<ui::UIImage>& image);
    virtual void sendVoiceMessageWithLocalPath(const std::string& localPath, std::int64_t duration);
    virtual void sendVideoMessageWithURL(const std::string& url);
    // The location screen's pick.
    void sendLocationLatitude(double latitude, double longitude, const std::string& address) override;
    // The new unique MP4 path beside the movie: its extension replaced by "mp4", numbered when
    // taken (the movie itself may be an .mp4).
    static std::string mp4PathFor(const std::string& moviePath);
    // Exports the movie to MP4 off the main thread; `done` gets the new path, or nothing on
    // failure, on the main thread.
    static void _convert2Mp4(const std::string& moviePath, std::function<void(std::optional<std::string>)> done);

    // ---- menu, chatroom ----------------------------------------------------------------------
    void handleLongPress(const std::shared_ptr<ui::UIGestureRecognizer>& recognizer);
    // The menu of a message row's bubble (the owner's entries in a subclass).
    virtual void _showMenuViewController(const std::shared_ptr<ui::UIView>& bubble, const ui::NSIndexPath& indexPath,
                                         std::int64_t messageType);
    void copyMenuAction();
    void deleteMenuAction();
    void joinChatroom(const std::string& chatroomId);
    void saveChatroom(const std::shared_ptr<KQChatroom>& chatroom);
    // The join's answer (main thread) on the screen's chat manager; `screen` is null once the
    // screen is gone.
    static void _didJoinChatroom(const std::shared_ptr<KQChatManager>& chat,
                                 const std::weak_ptr<VelkMessageViewController>& screen, const std::string& chatroomId,
                                 const std::shared_ptr<KQChatroom>& chatroom, const std::shared_ptr<KQError>& error);
    // Leaves the chatroom and deletes its conversation once left.
    static void _leaveChatroom(const std::shared_ptr<KQChatManager>& chat, const std::string& chatroomId);

    // ---- life --------------------------------------------------------------------------------
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didBecomeActive();

    // ---- table -------------------------------------------------------------------------------
    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 1; }
    long tableViewNumberOfRowsInSection(const Table&, long) override { return long(rows_.size()); }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table& table,
                                                                     const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table& table,
                                                           const ui::NSIndexPath& indexPath) override;

    // ---- chat-manager events -----------------------------------------------------------------
    bool respondsTo(std::string_view event) const override;
    void didReceiveMessage(kqchat::Message message) override;
    void didReceiveCmdMessage(kqchat::Message) override {}
    void didReceiveOfflineMessages(const kqchat::Messages& messages) override;
    void didReceiveMessageId(const std::string& messageId, const std::string& chatter, kqchat::Error error) override;
    void didReceiveHasReadResponse(std::shared_ptr<KQReceipt> receipt) override;
    void didSendMessage(kqchat::Message message, kqchat::Error error) override;
    void didMessageAttachmentsStatusChanged(kqchat::Message message, kqchat::Error error) override;
    void groupDidLeave(kqchat::Group group, std::int64_t reason, kqchat::Error error) override;
    void chatroomOccupantDidJoin(std::shared_ptr<KQChatroom> chatroom, const std::string& username) override;
    void chatroomOccupantDidLeave(std::shared_ptr<KQChatroom> chatroom, const std::string& username) override;
    void beKickedOutFromChatroom(std::shared_ptr<KQChatroom> chatroom, std::int64_t reason) override;
    void setProgress(float progress, const std::shared_ptr<KQMessage>& message,
                     const std::shared_ptr<IKQMessageBody>& body) override;

    // ---- input bar, panels, picker, cells, device --------------------------------------------
    void chatToolbarDidChangeFrameToHeight(double height) override;
    void inputTextViewWillBeginEditing(const std::shared_ptr<VelkTextView>& view) override;
    void didSendText(const std::string& text) override;
    void didSendText(const std::string& text, const platform::Value& ext) override;
    bool implementsDidSendText() const override { return true; }
    bool implementsDidSendTextWithExt() const override { return true; }
    void didStartRecordingVoiceAction(const std::shared_ptr<ui::UIView>& view) override;
    void didCancelRecordingVoiceAction(const std::shared_ptr<ui::UIView>& view) override;
    void didFinishRecoingVoiceAction(const std::shared_ptr<ui::UIView>& view) override;
    void didDragInsideAction(const std::shared_ptr<ui::UIView>& view) override;
    void didDragOutsideAction(const std::shared_ptr<ui::UIView>& view) override;
    bool _canRecord();

    void moreViewPhotoAction(const Panel& panel) override;
    void moreViewTakePicAction(const Panel& panel) override;
    void moreViewLocationAction(const Panel& panel) override;
    void moreViewAudioCallAction(const Panel& panel) override;
    void moreViewVideoCallAction(const Panel& panel) override;
    void moreViewDidItemInMoreViewAtIndex(const Panel& panel, std::int64_t index) override;

    // The picker's delegate operations (the picker reaches them through a small forwarder).
    using Picker = std::shared_ptr<ui::UIImagePickerController>;
    void imagePickerControllerDidFinishPickingMediaWithInfo(const Picker& picker, const ui::UIImagePickerInfo& info);
    void imagePickerControllerDidCancel(const Picker& picker);

    bool messageCellSelected(const Model& model) override;
    bool statusButtonSelcted(const Model& model, const std::shared_ptr<VelkMessageCell>& cell) override;
    bool avatarViewSelcted(const Model& model) override;

    void proximitySensorChanged(bool isCloseToUser) override;

    bool canPerformMenuAction(const std::string& action) const override;
    void performMenuAction(const std::string& action) override;

protected:
    void setMenuIndexPath(std::optional<ui::NSIndexPath> indexPath) { menuIndexPath_ = indexPath; }
    // Empties the rows and the loaded messages (the next message starts with a time row) and
    // reloads the table; the store is untouched.
    void clearRows();
    void setUpConversation(const std::string& chatter, std::int64_t conversationType);
    // The read acknowledgements of the messages that pass the rule (or the data source).
    void _sendHasReadResponseForMessages(const Messages& messages, bool isRead);

private:
    struct QueueState;  // owned by messageQueue's tasks
    std::shared_ptr<AppSession> session_;
    void _loadMessagesBefore(std::optional<std::int64_t> timestamp, std::int64_t count, bool append);
    void _applyPage(Messages page, Rows rows, bool append);
    // The data source's time texts and models, for builds on messageQueue.
    VelkMessageRows::TimeText _timeText();
    VelkMessageRows::ModelFor _modelFor();
    void _downloadMessageAttachments(const Message& message);
    const std::shared_ptr<KQConversation>& _refreshConversation();
    Model _modelForMessage(const Message& message);
    void _reloadRow(long row);
    // One reload of the table (and the scroll to its bottom) for the rows that arrived since
    // the last: a burst of arrivals queued on main is shown by the last turn of its burst.
    void _reloadForArrivalsSoon();
    bool arrivalsReloadPending_ = false;
    void _showHintAboveToolbar(const std::string& text);
    void _imageMessageCellSelected(const Model& model);
    void _videoMessageCellSelected(const Model& model);
    void _locationMessageCellSelected(const Model& model);
    void _audioMessageCellSelected(const Model& model);
    void _playVideoAtPath(const Model& model, const std::string& path);
    void _showPictureAtPath(const std::string& path);
    std::shared_ptr<IKQChatProgressDelegate> _progressDelegateFor(std::int64_t bodyType);
    void _presentPicker(ui::UIImagePickerControllerSourceType source, std::vector<std::string> mediaTypes);
    void _finishPicking();
    std::string _signedInUser() const;
    std::weak_ptr<VelkMessageViewController> weakSelf();

    std::shared_ptr<KQConversation> conversation_;
    std::int64_t conversationType_ = 0;
    std::string chatter_;
    bool isViewDidAppear_ = false;
    std::weak_ptr<VelkMessageViewControllerDelegate> delegate_;
    std::weak_ptr<VelkMessageViewControllerDataSource> dataSource_;
    // The rows, the loaded messages and the time tag.
    VelkMessageRows rows_;
    std::shared_ptr<ui::UIView> chatToolbar_;
    std::shared_ptr<ui::UILongPressGestureRecognizer> lpgr_;
    std::shared_ptr<platform::DispatchQueue> messageQueue_;
    std::shared_ptr<QueueState> queueState_;
    std::optional<ui::NSIndexPath> menuIndexPath_;
    bool menuItemsMade_ = false;
    std::shared_ptr<ui::UIImagePickerController> imagePicker_;
    std::shared_ptr<ui::UIImagePickerControllerDelegate> pickerDelegate_;
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
    std::uint64_t deletions_ = 0;  // bumped by each delete from the menu
    std::shared_ptr<ui::UIImage> defaultAvatar_;
    std::shared_ptr<void> tapTarget_;  // the view's tap recogniser's target
    bool canRecord_ = true;
};
