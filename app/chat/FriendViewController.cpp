/*
 * Builds a bar with three segments over three stacked containers and keeps its badges, avatar and
 * push nickname up to date. configureChild creates the views that the other methods use without
 * null checks, so it runs before the chat delegate is registered. Each appearance reads the unread
 * counts, the apply list and the cached profile row; a missing row or unusable avatar leads to a
 * server request, whose reply updates the screen and replaces the row. Chat events trigger only a
 * recount. The push nickname is set from the cached row or from the reply, on a global queue.
 */
#include "chat/FriendViewController.h"

#include "chat/RobotListViewController.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "accounts/AccountMaterialViewController.h"
#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "base/AppSettings.h"
#include "base/UIImage+Colorful.h"
#include "chat/AddFriendViewController.h"
#include "chat/ApplyViewController.h"
#include "chat/ContactListViewController.h"
#include "chat/MyChatroomListViewController.h"
#include "chat/ConversationListController.h"
#include "chat/UserProfileManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/packages/ImageLoader.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "session/QQCallHistoryModel.h"

using namespace ui;

namespace {
// The values are indexes into the arrays in select, so their order must match the order there.
enum Segment { kMessages, kFriends, kPlay };
bool usable(const std::string& text) { return !UserProfileManager::isNoValue(text); }
// Finds avatar addresses that were joined from a path and a missing file name, such as
// "useravatar/<null>". The size test comes first because for a shorter text size() - 6 would wrap
// around and compare would throw.
bool endsWithNull(const std::string& text) { return text.size() >= 6 && text.compare(text.size() - 6, 6, "<null>") == 0; }
}  // namespace

// The colour is built on the first call and lives until the process ends, so the returned
// reference stays valid for callers that keep it.
const UIColor& FriendViewController::accentColor() {
    static const UIColor accent = UIColor::colorWithRed(0.133, 0.639, 0.573, 1);
    return accent;
}

FriendViewController::FriendViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

// Takes this object out of the manager's delegates before its memory goes away; the session must
// still be set here, which the shared pointer ensures.
FriendViewController::~FriendViewController() { session_->chatManager()->removeDelegate(this); }

// Reads "username" from the login info and gives "" when the info is absent, isn't an object or
// has no such string. Longer names are cut to their first 11 bytes: "abcdefghijk_01" becomes
// "abcdefghijk".
std::string FriendViewController::ownMessagingName() const {
    const auto info = session_->chatManager()->loginInfo();
    std::string name = info && info->is_object() && info->contains("username") && (*info)["username"].is_string()
                           ? (*info)["username"].get<std::string>()
                           : std::string();
    return name.size() > 11 ? name.substr(0, 11) : name;
}

void FriendViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // The views come first, since a delegate event recounts the badges and would meet null labels
    // otherwise.
    configureChild();
    auto chat = session_->chatManager();
    // Removing before adding keeps a single registration even if this controller was already
    // registered.
    chat->removeDelegate(this);
    chat->addDelegate(std::dynamic_pointer_cast<KQChatManagerDelegate>(shared_from_this()), nullptr);
}

// Creates the bar items, then the three containers, then the child lists and the play page inside
// them, and ends by selecting the first segment. It is meant to run once: a second run would add a
// second set of containers and children.
void FriendViewController::configureChild() {
    auto self = selfAs<FriendViewController>();
    const auto bounds = view()->bounds();
    // The bar: own avatar left, the segment buttons with underlines and badges as the title,
    // the add button right.
    userIconBtn_ = UIButton::buttonWithType(UIButtonTypeCustom);
    userIconBtn_->setFrame(CGRectMake(0, 0, 34, 34));
    // Half of the 34-point side, which together with the clipping makes the button round.
    userIconBtn_->layer()->cornerRadius = 17;
    userIconBtn_->setClipsToBounds(true);
    userIconBtn_->setAccessibilityIdentifier("friendOwnAvatar");
    userIconBtn_->addTarget(self, &FriendViewController::userIconBtnClick, UIControlEventTouchUpInside);
    iconView_ = UIImageView::initWithFrame(userIconBtn_->bounds());
    iconView_->layer()->cornerRadius = 17;
    iconView_->setClipsToBounds(true);
    // The image covers the whole button, so it must let touches through to it.
    iconView_->setUserInteractionEnabled(false);
    iconView_->setImage(UIImage::imageNamed("user"));
    iconView_->setAccessibilityIdentifier("friendOwnAvatarImage");
    userIconBtn_->addSubview(iconView_);
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithCustomView(userIconBtn_));

    auto title = UIView::initWithFrame(CGRectMake(0, 0, 180, 44));
    auto segment = [&](const char* text, double x, const char* id, void (FriendViewController::*action)(),
                       std::shared_ptr<UIButton>& button, std::shared_ptr<UIView>& line) {
        button = UIButton::buttonWithType(UIButtonTypeCustom);
        button->setFrame(CGRectMake(x, 0, 60, 40));
        button->setTitle(text, UIControlStateNormal);
        button->titleLabel()->setFont(UIFont::systemFontOfSize(15));
        button->setAccessibilityIdentifier(id);
        button->addTarget(self, action, UIControlEventTouchUpInside);
        title->addSubview(button);
        line = UIView::initWithFrame(CGRectMake(x + 10, 40, 40, 2));
        line->setBackgroundColor(accentColor());
        title->addSubview(line);
    };
    segment("消息", 0, "friendSegmentMessages", &FriendViewController::messageBtnClink, messageBtn_, messageLine_);
    segment("好友", 60, "friendSegmentFriends", &FriendViewController::friendBtnClick, friendBtn_, friendLine_);
    segment("发现", 120, "friendSegmentPlay", &FriendViewController::playBtnClick, playBtn_, playLine_);
    // Makes a red circle, 18 points across with radius 9, that stays hidden until
    // getUnreadMessageCount has a number for it.
    auto badge = [&](double x, const char* id) {
        auto b = UILabel::initWithFrame(CGRectMake(x, 4, 18, 18));
        b->layer()->cornerRadius = 9;
        b->setClipsToBounds(true);
        b->setBackgroundColor(UIColor::redColor());
        b->setTextColor(UIColor::whiteColor());
        b->setFont(UIFont::systemFontOfSize(11));
        b->setTextAlignment(NSTextAlignmentCenter);
        b->setHidden(true);
        b->setAccessibilityIdentifier(id);
        title->addSubview(b);
        return b;
    };
    // The offsets put each badge on the upper right of its segment: 46 to 64 passes the first
    // button's edge at 60 by 4 points, and 106 to 124 does the same at 120. They are added after
    // the buttons, so they are drawn on top.
    badgeMessage_ = badge(46, "friendBadgeMessages");
    badgeFriend_ = badge(106, "friendBadgeFriends");
    navigationItem()->setTitleView(title);

    addFriendBtn_ = UIButton::buttonWithType(UIButtonTypeCustom);
    addFriendBtn_->setFrame(CGRectMake(0, 0, 44, 44));
    addFriendBtn_->setTitle("添加", UIControlStateNormal);
    addFriendBtn_->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
    addFriendBtn_->setAccessibilityIdentifier("friendAdd");
    addFriendBtn_->addTarget(self, &FriendViewController::addFriendBtnAction, UIControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithCustomView(addFriendBtn_));

    messageView_ = UIView::initWithFrame(bounds);
    friendView_ = UIView::initWithFrame(bounds);
    playView_ = UIView::initWithFrame(bounds);
    // All three containers fill the same bounds and follow size changes; select decides which one
    // is seen.
    for (const auto& v : {messageView_, friendView_, playView_}) {
        v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view()->addSubview(v);
    }
    messageView_->setAccessibilityIdentifier("friendMessagesView");
    friendView_->setAccessibilityIdentifier("friendFriendsView");
    playView_->setAccessibilityIdentifier("friendPlayView");

    // The child's view goes into the container and the controller is added as a child of this one,
    // so both the view tree and the controller tree know it. The contact list below is set up the
    // same way.
    conversations_ = makeController<ConversationListController>(session_);
    conversations_->view()->setFrame(messageView_->bounds());
    conversations_->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    messageView_->addSubview(conversations_->view());
    addChildViewController(conversations_);

    contacts_ = makeController<ContactListViewController>(session_);
    contacts_->view()->setFrame(friendView_->bounds());
    contacts_->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    friendView_->addSubview(contacts_->view());
    addChildViewController(contacts_);

    // The play page lists the chat screens that have no other way in, one row each under the bar.
    const struct {
        const char* title;
        const char* identifier;
        void (FriendViewController::*open)();
    } entries[] = {
        {"机器人", "robotListButton", &FriendViewController::openRobotList},
        {"聊天室", "myChatroomsButton", &FriendViewController::openMyChatrooms},
        {"设置", "chatSettingsButton", &FriendViewController::openSettings},
        {"备份", "chatBackupButton", &FriendViewController::openBackup},
        {"群组", "groupListButton", &FriendViewController::openGroupList},
    };
    // Leaves 16 points on each side: a 375-point screen gives buttons 343 wide.
    const double width = UIScreen::mainScreen()->bounds().size.width - 32;
    // The first row starts at 80 and each further one 52 lower, so the five rows stand at 80, 132,
    // 184, 236 and 288. A new entry in the table above gets the next place by itself.
    double y = 64 + 16;
    for (const auto& entry : entries) {
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setFrame(CGRectMake(16, y, width, 44));
        button->setTitle(entry.title, UIControlStateNormal);
        button->setAccessibilityIdentifier(entry.identifier);
        button->addTarget(self, entry.open, UIControlEventTouchUpInside);
        playView_->addSubview(button);
        y += 44 + 8;
    }

    // Until this call all three containers and underlines are visible at once.
    select(kMessages);
}

// Applies one index to containers, underlines and title colours together, so exactly one segment
// is shown and marked. The index must be 0 to 2; any other value would hide all three containers.
void FriendViewController::select(int segment) {
    const std::shared_ptr<UIView> views[] = {messageView_, friendView_, playView_};
    const std::shared_ptr<UIView> lines[] = {messageLine_, friendLine_, playLine_};
    const std::shared_ptr<UIButton> buttons[] = {messageBtn_, friendBtn_, playBtn_};
    for (int i = 0; i < 3; ++i) {
        views[i]->setHidden(i != segment);
        lines[i]->setHidden(i != segment);
        buttons[i]->setTitleColor(i == segment ? accentColor() : UIColor::blackColor(), UIControlStateNormal);
    }
}

void FriendViewController::messageBtnClink() { select(kMessages); }
void FriendViewController::friendBtnClick() { select(kFriends); }
void FriendViewController::playBtnClick() { select(kPlay); }

void FriendViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Clears the white bar image that userIconBtnClick sets before it opens the profile, so the
    // bar is back to its default on return.
    if (auto nav = navigationController()) nav->navigationBar()->setBackgroundImage(nullptr, UIBarMetricsDefault);
    getUnreadMessageCount();
    configerNavigatonIcon();
}

void FriendViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    // The avatar is shown only between this call and viewWillDisappear, so it is hidden while a
    // push or pop is running.
    iconView_->setHidden(false);
}

void FriendViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    iconView_->setHidden(true);
}

// Recounts both badges from their sources instead of adding to the old numbers, so repeated calls
// are harmless and a read conversation lowers the count. Conversations with 3, 0 and 2 unread
// messages show "5". Null entries are skipped, and a badge with a count of zero is hidden.
void FriendViewController::getUnreadMessageCount() {
    long unread = 0;
    for (const auto& c : session_->chatManager()->conversations())
        if (c) unread += long(c->unreadMessagesCount());
    badgeMessage_->setHidden(unread <= 0);
    if (unread > 0) badgeMessage_->setText(std::to_string(unread));
    // The apply list is a shared controller, so its entries can be counted whether or not it is on
    // screen.
    const long pending = long(ApplyViewController::shareController()->dataSource().size());
    badgeFriend_->setHidden(pending <= 0);
    if (pending > 0) badgeFriend_->setText(std::to_string(pending));
}

// Takes one of three ways. With no cached row it asks the server and leaves the nickname to the
// reply. With a row whose avatar is empty or ends in "<null>" it asks the server but still sets
// the nickname from the row. With a usable avatar it loads that and sends no request.
void FriendViewController::configerNavigatonIcon() {
    const auto stored = platform::UserDefaults::standardUserDefaults().stringForKey("username").value_or("");
    const auto rows = DatabaseManager::defaultManager()->selectVelkUserInfoWithID(stored);
    if (rows.empty()) {
        requestOurServerForDataConversation();
        return;
    }
    // The last row counts when several match; the list was checked for being empty above, as
    // back() requires.
    const auto& row = rows.back();
    iconURL_ = row.userIcon.value_or("");
    if (iconURL_.empty() || endsWithNull(iconURL_))
        requestOurServerForDataConversation();
    else
        ImageLoader::setImageWithURL(iconView_, iconURL_, UIImage::imageNamed("user"));
    // A name that is absent, empty or the literal text "<null>" gives way to the row's user id.
    const std::string name = row.name.value_or("");
    setPushNickname(name.empty() || name == "<null>" ? row.userId.value_or("") : name);
}

// Asks for the profile under the messaging name and sends nothing when that name is empty, as it
// is without login info. The reply is handled only if the screen still exists.
void FriendViewController::requestOurServerForDataConversation() {
    const std::string own = ownMessagingName();
    if (own.empty()) return;
    std::weak_ptr<FriendViewController> weak = selfAs<FriendViewController>();
    session_->clients().member->profile(
        own, AppSettings::current()->storeId(), std::nullopt, [weak, own](const api::Result<api::MemberProfile>& reply) {
            auto self = weak.lock();
            // Only an "ok" reply is used: a failure keeps the avatar and the nickname.
            if (!self || !reply.ok()) return;
            // Gives "" for a key that is absent or not a string, so one odd field in the reply
            // doesn't stop the others from being used.
            const auto text = [&](const char* key) {
                const auto& d = reply.value.datas;
                return d.contains(key) && d[key].is_string() ? d[key].template get<std::string>() : std::string();
            };
            const std::string avatar = text("member_avatar"), name = text("member_name");
            // The parts are joined without a separator, so serverRoot has to end in a slash. An
            // unusable avatar leaves the address empty: the placeholder is shown, the empty
            // address is cached, and the next appearance asks the server again.
            self->iconURL_ = usable(avatar) ? AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/" + avatar
                                            : std::string();
            ImageLoader::setImageWithURL(self->iconView_, self->iconURL_, UIImage::imageNamed("user"));
            // The member's name is preferred, and the messaging name that was asked for stands in
            // when the reply has none.
            const std::string nickname = usable(name) ? name : own;
            // The cached row holds the served nickname, as every other writer of these rows does
            // (the account name only when the member has none); the push nickname is the account.
            const std::string served = text("member_nickname");
            QQCallHistoryModel row;
            // The row is keyed by the stored "username", because configerNavigatonIcon looks it up
            // by that value and the cut messaging name may differ from it.
            row.userId = platform::UserDefaults::standardUserDefaults().stringForKey("username").value_or(own);
            row.name = usable(served) ? served : nickname;
            row.userIcon = self->iconURL_;
            auto db = DatabaseManager::defaultManager();
            db->deleteVelkUserInfoWithID(*row.userId);  // the newer profile replaces the older
            db->insertVelkUserInfoWithModel(row);
            self->setPushNickname(nickname);
        });
}

void FriendViewController::setPushNickname(const std::string& nickname) {
    // Setting it waits on the server: off main.
    auto chat = session_->chatManager();
    // The task holds the manager and its own copy of the nickname but not this screen, so it can
    // finish after the screen has gone. Nothing waits for its result.
    platform::DispatchQueue::global()->async([chat, nickname] { chat->setApnsNickname(nickname); });
}

void FriendViewController::userIconBtnClick() {
    // Checked before the bar is touched, as both the bar and the push need the navigation
    // controller.
    auto nav = navigationController();
    if (!nav) return;
    // The change lasts until this screen appears again and viewWillAppear removes the image.
    nav->navigationBar()->setBackgroundImage(imageWithColor(UIColor::whiteColor()), UIBarMetricsDefault);
    const auto stored = platform::UserDefaults::standardUserDefaults().stringForKey("username").value_or("");
    auto profile = AccountMaterialViewController::initWithUserName(session_, stored, "Self");
    profile->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(profile, true);
}

void FriendViewController::addFriendBtnAction() {
    auto nav = navigationController();
    if (!nav) return;
    // A new screen is made for each tap, so nothing typed earlier is carried over.
    auto screen = AddFriendViewController::initWithStyle(session_, UITableViewStylePlain);
    screen->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(screen, true);
}

// The controller is pushed just as make returns it; the tab bar setting is not touched here,
// unlike in pushChatScene.
void FriendViewController::openRobotList() {
    if (auto nav = navigationController()) nav->pushViewController(RobotListViewController::make(session_), true);
}

void FriendViewController::openMyChatrooms() {
    if (auto nav = navigationController()) nav->pushViewController(MyChatroomListViewController::make(session_), true);
}

void FriendViewController::openSettings() { pushChatScene("SettingsViewController"); }

void FriendViewController::openBackup() { pushChatScene("BackupViewController"); }

void FriendViewController::openGroupList() { pushChatScene("GroupListViewController"); }

// The identifier must name a scene of the storyboard. When no screen comes back, or this
// controller isn't in a navigation stack, the tap does nothing. The new screen is given no session
// from here.
void FriendViewController::pushChatScene(const std::string& identifier) {
    auto nav = navigationController();
    if (!nav) return;
    auto screen = UIStoryboard::storyboardWithName("Chat")->instantiateViewControllerWithIdentifier(identifier);
    if (!screen) return;
    screen->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(screen, true);
}

// Names the two events this class has handlers for; a handler added later needs its event listed
// here as well.
bool FriendViewController::respondsTo(std::string_view event) const {
    return event == kDidReceiveMessage || event == kDidReceiveBuddyRequest;
}

// The message itself isn't needed: the new total is read from the manager's conversations.
void FriendViewController::didReceiveMessage(kqchat::Message) { getUnreadMessageCount(); }

void FriendViewController::didReceiveBuddyRequest(const std::string&, const std::optional<std::string>&) {
    // Counted on the next turn: the apply list records the request from the same event.
    std::weak_ptr<FriendViewController> weak = selfAs<FriendViewController>();
    // Counted at once, the badge could miss the request that has just arrived. The weak pointer
    // covers a screen that closes before the next turn.
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->getUnreadMessageCount();
    });
}
