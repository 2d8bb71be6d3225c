/*
 * Runs one chat on top of VelkMessageViewController, acting as its own delegate and data source.
 * It supplies models for messages, cells and heights for text ones, a message menu with a
 * transpond item, and the navigation buttons. viewDidLoad takes these roles before the base loads,
 * then registers notification observers that the destructor removes. Through them the chat clears
 * its messages, leaves a group, inserts call records and follows the start and end of calls. The
 * group detail page also hands over the group's name, in the conversation's ext.
 */
#include "chat/ChatViewController.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "accounts/AccountMaterialViewController.h"
#include "chat/ChatGroupDetailViewController.h"
#include "accounts/MemberCornerSupport.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/ChatroomDetailViewController.h"
#include "chat/ContactListSelectViewController.h"
#include "chat/CustomMessageCell.h"
#include "chatkit/input/VelkEmoji.h"
#include "chatkit/input/VelkEmotionManager.h"
#include "chatkit/input/VelkFaceView.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UIScreenEdgePanGestureRecognizer.h"
#include "platform/ui/UITableView.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

// These names travel from the menu items to canPerformMenuAction and performMenuAction. Copy and
// delete are passed on to the base class, which must know the same spelling; transpond is handled
// here.
constexpr const char* kCopyAction = "copyMenuAction:";
constexpr const char* kDeleteAction = "deleteMenuAction:";
constexpr const char* kTranspondAction = "transpondMenuAction:";

// Shared by the chats of the whole process: true once the look is recorded, and false again after
// the resetter in applyMessageCellLook has run.
bool cellLookRecorded = false;

// Keeps the order of the names, which is the order of the frames in the voice animation.
std::vector<std::shared_ptr<UIImage>> chatImages(std::initializer_list<const char*> names) {
    std::vector<std::shared_ptr<UIImage>> out;
    for (const char* name : names) out.push_back(UIImage::imageNamed(name));
    return out;
}

}  // namespace

// Records the look on the cells' appearance proxy, so it holds for message cells in general and
// not for one screen. Later calls return early until a reset.
void ChatViewController::applyMessageCellLook() {
    // A local static is initialised once, so the resetter is registered a single time however many
    // chats open. It clears the flag, and the next call then records the look again.
    static const bool hooked = [] {
        ui::appearance::addResetter([] { cellLookRecorded = false; });
        return true;
    }();
    (void)hooked;
    if (cellLookRecorded) return;
    cellLookRecorded = true;
    auto& cells = VelkBaseMessageCell::appearance();
    // The caps keep their size while the strip after them stretches. The left cap is 5 for the
    // sent bubble and 35 for the received one; the top cap is 35 for both.
    cells.set(&VelkMessageCell::setSendBubbleBackgroundImage,
              UIImage::imageNamed("chat_sender_bg_new")->stretchableImageWithLeftCapWidth(5, 35));
    cells.set(&VelkMessageCell::setRecvBubbleBackgroundImage,
              UIImage::imageNamed("chat_receiver_bg_new")->stretchableImageWithLeftCapWidth(35, 35));
    cells.set(&VelkBaseMessageCell::setAvatarSize, 40.0);
    // Half of the size of 40, which makes the avatar a circle.
    cells.set(&VelkBaseMessageCell::setAvatarCornerRadius, 20.0);
    // The sent and received frame names differ in the underscore before the number.
    cells.set(&VelkMessageCell::setSendMessageVoiceAnimationImages,
              chatImages({"chat_sender_audio_playing_full", "chat_sender_audio_playing_000", "chat_sender_audio_playing_001",
                          "chat_sender_audio_playing_002", "chat_sender_audio_playing_003"}));
    cells.set(&VelkMessageCell::setRecvMessageVoiceAnimationImages,
              chatImages({"chat_receiver_audio_playing_full", "chat_receiver_audio_playing000",
                          "chat_receiver_audio_playing001", "chat_receiver_audio_playing002",
                          "chat_receiver_audio_playing003"}));
}

std::shared_ptr<ChatViewController> ChatViewController::make(std::shared_ptr<AppSession> session,
                                                             const std::string& chatter,
                                                             std::int64_t conversationType) {
    return makeWithChatter<ChatViewController>(std::move(session), chatter, conversationType);
}

// The base is initialised before the member, so it gets its copy of the pointer before appSession_
// takes it by move.
ChatViewController::ChatViewController(std::shared_ptr<AppSession> session)
    : VelkMessageViewController(session), appSession_(std::move(session)) {
    // Set this early because the flag has to be in place when the screen is pushed.
    setHidesBottomBarWhenPushed(true);
}

// The blocks hold weak pointers and so do not keep the screen alive. Without the removal they
// would stay registered after it is gone.
ChatViewController::~ChatViewController() {
    for (auto token : appObservers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void ChatViewController::viewDidLoad() {
    auto self = selfAs<ChatViewController>();
    // Delegate, data source and cell look are set before the base's viewDidLoad, so that they are
    // in place for whatever it loads.
    setDelegate(self);
    setDataSource(self);
    applyMessageCellLook();
    VelkMessageViewController::viewDidLoad();
    setShowRefreshHeader(true);
    // One page set of emoji: no picture or animated faces are sent from here.
    if (auto face = std::dynamic_pointer_cast<VelkFaceView>(faceView))
        face->setEmotionManagers({VelkEmotionManager::initWithType(VelkEmotionManager::kEmoji, 3, 7, VelkEmoji::allEmoji())});
    if (tableView) tableView->setBackgroundColor(UIColor::colorWithRed(237 / 255.0, 237 / 255.0, 237 / 255.0, 1));
    if (chatBarMoreView)
        chatBarMoreView->setBackgroundColor(UIColor::colorWithRed(240 / 255.0, 242 / 255.0, 247 / 255.0, 1));
    setupBarButtonItem();

    std::weak_ptr<ChatViewController> weak = self;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The handlers change rows and screens, so they are asked for on the main queue, whatever
    // thread posts.
    const auto main = platform::DispatchQueue::main();
    appObservers_.push_back(center.addObserver(kRemoveAllMessages, nullptr, main, [weak](const platform::Notification& n) {
        auto s = weak.lock();
        // The static cast checks nothing, so the poster must send a Value. A missing object, or
        // one that is not a string, becomes an empty id.
        const auto id = std::static_pointer_cast<const platform::Value>(n.object);
        if (s) s->deleteAllMessagesForGroup(id && id->is_string() ? id->get<std::string>() : std::string());
    }));
    appObservers_.push_back(center.addObserver(kExitGroup, nullptr, main, [weak](const platform::Notification&) {
        if (auto s = weak.lock()) s->exitGroup();
    }));
    // The object must be a KQMessage, as the cast does not check it; insertCallMessage drops a
    // null one.
    appObservers_.push_back(center.addObserver(kInsertCallMessage, nullptr, main, [weak](const platform::Notification& n) {
        if (auto s = weak.lock()) s->insertCallMessage(std::static_pointer_cast<KQMessage>(n.object));
    }));
    appObservers_.push_back(center.addObserver(kCallOutWithChatter, nullptr, main, [weak](const platform::Notification& n) {
        // An object as payload means that a call starts. Without one the handler acts as it does
        // for kCallControllerClose.
        const auto object = std::static_pointer_cast<const platform::Value>(n.object);
        if (auto s = weak.lock()) s->handleCallNotification(object && object->is_object());
    }));
    appObservers_.push_back(center.addObserver(kCallControllerClose, nullptr, main, [weak](const platform::Notification&) {
        if (auto s = weak.lock()) s->handleCallNotification(false);
    }));

    // The swipe runs the same action as the back button, so both ways out treat an empty
    // conversation alike.
    auto pan = UIScreenEdgePanGestureRecognizer::initWithTarget(self, &ChatViewController::backActionMy);
    pan->setEdges(UIRectEdgeLeft);
    view()->addGestureRecognizer(pan);
    edgePan_ = pan;
}

// Reads the group's name again at each appearance, so a name that the detail page wrote to ext
// meanwhile shows on return.
void ChatViewController::viewWillAppear(bool animated) {
    VelkMessageViewController::viewWillAppear(animated);
    const auto& c = conversation();
    if (c && c->conversationType() == KQConversationTypeGroupChat) {
        const auto ext = c->ext();
        // The tests run from left to right, so the name is read as a string after it is known to
        // be one. An absent or empty name keeps the present title.
        if (ext && ext->is_object() && ext->contains("groupSubject") && (*ext)["groupSubject"].is_string() &&
            !(*ext)["groupSubject"].get<std::string>().empty())
            setTitle((*ext)["groupSubject"].get<std::string>());
    }
    if (tableView) tableView->reloadData();
}

// The right button clears messages in a KQConversationTypeChat conversation and opens the details
// otherwise. Without a conversation it is the details button too, and showGroupDetailAction then
// pushes nothing.
void ChatViewController::setupBarButtonItem() {
    auto self = selfAs<ChatViewController>();
    auto back = UIButton::buttonWithType(UIButtonTypeCustom);
    back->setFrame(CGRectMake(0, 0, 44, 44));
    back->setImage(UIImage::imageNamed("ic_back"), UIControlStateNormal);
    // The negative inset draws the arrow nearer the left edge while the tap area stays 44 by 44.
    back->setImageEdgeInsets(UIEdgeInsetsMake(0, -30, 0, 0));
    back->setAccessibilityIdentifier("chatBack");
    back->addTarget(self, &ChatViewController::backActionMy, UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithCustomView(back));

    const auto& c = conversation();
    auto right = UIButton::buttonWithType(UIButtonTypeCustom);
    if (c && c->conversationType() == KQConversationTypeChat) {
        right->setFrame(CGRectMake(0, 0, 44, 44));
        right->setImage(UIImage::imageNamed("ic_remove"), UIControlStateNormal);
        right->setAccessibilityIdentifier("chatClear");
        right->addTarget(self, &ChatViewController::deleteAllMessagesTapped, UIControlEventTouchUpInside);
    } else {
        right->setFrame(CGRectMake(0, 0, 60, 44));
        right->setImage(UIImage::imageNamed("group_detail"), UIControlStateNormal);
        right->setAccessibilityIdentifier("chatDetails");
        right->addTarget(self, &ChatViewController::showGroupDetailAction, UIControlEventTouchUpInside);
    }
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithCustomView(right));
}

// Without a navigation controller, or with a null screen, nothing happens.
void ChatViewController::push(const std::shared_ptr<UIViewController>& screen) {
    if (auto nav = navigationController(); nav && screen) nav->pushViewController(screen, true);
}

// The conversation is removed before the pop, and just when deleteConversationIfNull is set. A
// chat with one row still counts as empty; one with two rows is kept.
void ChatViewController::backActionMy() {
    // No message row: the conversation goes (its messages are none to keep).
    if (deleteConversationIfNull && dataArray().size() < 2 && conversation())
        chatManager()->removeConversationByChatter(conversation()->chatter(), false, true);
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Editing ends first, so that the keyboard is gone before the next page comes. A type other than
// group or room opens no page.
void ChatViewController::showGroupDetailAction() {
    view()->endEditing(true);
    const auto& c = conversation();
    if (!c) return;
    const std::string chatter = c->chatter();
    if (c->conversationType() == KQConversationTypeGroupChat)
        push(ChatGroupDetailViewController::initWithGroupId(appSession_, chatter));
    else if (c->conversationType() == KQConversationTypeChatRoom)
        push(ChatroomDetailViewController::make(appSession_, chatter));
}

// Clears nothing itself: the answer to the question comes to alertViewClickedButtonAtIndex, as
// this controller is the alert's delegate.
void ChatViewController::deleteAllMessagesTapped() {
    if (dataArray().empty()) {
        showHint(appString("message.noMessage"));
        return;
    }
    UIAlertView::initWithTitle(appString("prompt"), appString("sureToDelete"), selfAs<ChatViewController>(),
                               appString("cancel"), {appString("ok")})
        ->show();
}

void ChatViewController::deleteAllMessagesForGroup(const std::string& groupId) {
    if (dataArray().empty()) {
        showHint(appString("message.noMessage"));
        return;
    }
    const auto& c = conversation();
    // The notification goes to whichever chats observe it, so the id decides which one clears. A
    // KQConversationTypeChat conversation is refused even if its chatter equals the id.
    if (!c || groupId != c->chatter() || c->conversationType() == KQConversationTypeChat) return;
    clearMessages();
    showHint(appString("message.noMessage"));
}

// A button other than cancel confirms. Comparing with cancelButtonIndex avoids relying on the
// position of the ok button.
void ChatViewController::alertViewClickedButtonAtIndex(const Alert& alert, long index) {
    if (alert && index != alert->cancelButtonIndex()) clearMessages();
}

// The stored messages go before the rows, so that no message is left behind an empty table.
// Without a conversation the rows are still cleared.
void ChatViewController::clearMessages() {
    if (conversation()) conversation()->removeAllMessages();
    clearRows();
}

// The body type decides the menu: text gets copy, delete and transpond, an image gets the last
// two, and other types can just be deleted.
void ChatViewController::_showMenuViewController(const std::shared_ptr<UIView>& bubble, const NSIndexPath&,
                                                 std::int64_t messageType) {
    const UIMenuItem copyItem{appString("copy"), kCopyAction};
    const UIMenuItem deleteItem{appString("delete"), kDeleteAction};
    const UIMenuItem transpondItem{appString("transpond"), kTranspondAction};
    std::vector<UIMenuItem> items;
    if (messageType == KQMessageBodyTypeText)
        items = {copyItem, deleteItem, transpondItem};
    else if (messageType == KQMessageBodyTypeImage)
        items = {deleteItem, transpondItem};
    else
        items = {deleteItem};
    menuTitles_.clear();
    // The titles are taken before setMenuItems moves the list away; after that, items must not be
    // read.
    for (const auto& item : items) menuTitles_.push_back(item.title);
    auto& menu = UIMenuController::sharedMenuController();
    menu.setMenuItems(std::move(items));
    // A frame is given in the superview's coordinates, so the superview goes with it.
    if (bubble) menu.setTargetRect(bubble->frame(), bubble->superview());
    menu.setMenuVisible(true, true);
}

// Adds transpond to what the base allows. The system menu leaves out an item whose action is
// refused here, even if _showMenuViewController lists it.
bool ChatViewController::canPerformMenuAction(const std::string& action) const {
    return action == kTranspondAction || VelkMessageViewController::canPerformMenuAction(action);
}

// Must handle the names that canPerformMenuAction accepts, so a new action needs a change in both.
void ChatViewController::performMenuAction(const std::string& action) {
    if (action == kTranspondAction)
        transpondMenuAction();
    else
        VelkMessageViewController::performMenuAction(action);
}

void ChatViewController::transpondMenuAction() {
    const auto at = menuIndexPath();
    // Cleared whether or not the row turns out usable, so that a later action does not meet an old
    // row; the local copy is used from here on.
    setMenuIndexPath(std::nullopt);
    // Row 0 is refused as well: with five rows, 1 to 4 pass. The upper bound matters because rows
    // may have gone since the path was stored.
    if (!at || at->row < 1 || at->row >= long(dataArray().size())) return;
    // A row need not hold a model; get_if then gives null and nothing is forwarded.
    const auto* model = std::get_if<Model>(&dataArray()[std::size_t(at->row)]);
    if (!model || !*model) return;
    auto picker = ContactListSelectViewController::make(appSession_);
    picker->setMessageModel(*model);
    picker->tableViewDidTriggerHeaderRefresh();
    push(picker);
}

// Pages above the chat go without animation, then the chat itself goes with one, so the member
// sees a single step from the detail page to the screen before the chat.
void ChatViewController::exitGroup() {
    auto nav = navigationController();
    if (!nav) return;
    nav->popToViewController(selfAs<UIViewController>(), false);
    nav->popViewControllerAnimated(true);
}

void ChatViewController::insertCallMessage(const std::shared_ptr<KQMessage>& record) {
    // The call screen stored the record; only the chat of its chatter shows it.
    if (!record || !conversation() || record->conversationChatter().value_or("") != conversation()->chatter()) return;
    addMessageToDataSource(record, nullptr);
}

// While a call runs the chat is marked as not on view, and its end marks it as on view again.
void ChatViewController::handleCallNotification(bool callStarted) { setIsViewDidAppear(!callStarted); }

// Returns a filled optional in both cases, with a cell for text and a null pointer for other
// types. messageViewControllerHeightForMessageModel must split on the same type, or cells and
// heights would not match.
std::optional<std::shared_ptr<UITableViewCell>> ChatViewController::messageViewControllerCellForMessageModel(
    const std::shared_ptr<UITableView>& table, const Model& model) {
    if (!model || model->bodyType() != KQMessageBodyTypeText) return std::shared_ptr<UITableViewCell>();
    const std::string identifier = CustomMessageCell::cellIdentifierWithModel(model);
    // The identifier comes from the model, so a reused cell fits its kind. A cell of another class
    // fails the cast, and a new one is made.
    auto cell = table ? std::dynamic_pointer_cast<CustomMessageCell>(table->dequeueReusableCellWithIdentifier(identifier))
                      : nullptr;
    if (!cell) {
        cell = CustomMessageCell::initWithStyle(UITableViewCellStyleDefault, identifier, model);
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    }
    // Needed for a reused cell, which still carries its former message.
    cell->setModel(model);
    return std::shared_ptr<UITableViewCell>(cell);
}

// Gives 0.0 in the cases where the cell method gives a null cell.
std::optional<double> ChatViewController::messageViewControllerHeightForMessageModel(
    const VelkMessageViewControllerDelegate::Screen&, const Model& model, double) {
    if (model && model->bodyType() == KQMessageBodyTypeText) return CustomMessageCell::cellHeightWithModel(model);
    return 0.0;
}

std::optional<ChatViewController::Model> ChatViewController::messageViewControllerModelForMessage(
    const VelkMessageViewControllerDataSource::Screen&, const std::shared_ptr<KQMessage>& message) {
    // Runs on the message queue: the avatar URL comes from the cells' member look-up on main.
    auto model = VelkMessageModel::initWithMessage(chatManager(), message);
    // A bundled picture, as no member look-up is made on this queue.
    model->setAvatarImage(UIImage::imageNamed("VelkUIResource.bundle/user"));
    model->setFailImageName("imageDownloadFail");
    return Model(model);
}

// One's own avatar opens the page as "Self" with the name stored under "username", another's as
// "Other" with the message's sender. The result is true even when a null model or message means
// that no page opens.
bool ChatViewController::messageViewControllerDidSelectAvatarMessageModel(const VelkMessageViewControllerDelegate::Screen&,
                                                                          const Model& model) {
    if (!model) return true;
    if (model->isSender()) {
        auto page = AccountMaterialViewController::initWithUserName(appSession_, membercorner::defaultText("username"), "Self");
        page->setHidesBottomBarWhenPushed(true);
        page->setTitle("个人信息");
        push(page);
    } else if (const auto message = model->message()) {
        push(AccountMaterialViewController::initWithUserName(appSession_, message->from().value_or(""), "Other"));
    }
    return true;
}
