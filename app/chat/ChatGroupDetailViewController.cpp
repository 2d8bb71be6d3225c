/*
 * Shows one group as a table whose first row holds a grid of member tiles, and runs the member and
 * group actions on it. viewDidLoad builds the views and calls fetchGroupInfo, whose answer
 * replaces chatGroup_ and reaches reloadDataSource; that derives occupantType_ and dataSource_,
 * then redraws the grid and the footer. Member changes may bring a newer group as well and end in
 * the same grid rebuild. Engine answers are handled on the main queue and hold the controller
 * weakly. Clearing, leaving and destroying are announced by notification rather than carried
 * through here.
 */
#include "chat/ChatGroupDetailViewController.h"

#include "chat/BackBarButton.h"
#include <cmath>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/ContactSelectionViewController.h"
#include "chat/ContactView.h"
#include "chat/GroupOwnership.h"
#include "chat/GroupBansViewController.h"
#include "chat/GroupSettingViewController.h"
#include "chat/GroupSubjectChangingViewController.h"
#include "chatkit/views/KQAlertView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UILongPressGestureRecognizer.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "session/AppSession.h"

using namespace ui;

namespace {
constexpr double kTile = 60;
// Slot k lies in column k % kColumns and row k / kColumns, so k = 7 is column 2, row 1.
constexpr long kColumns = 5;

// The group's name and kind into a copy of its conversation's ext.
void writeConversationExt(KQChatManager& chat, const KQGroup& group) {
    auto conversation = chat.conversationForChatter(group.groupId(), KQConversationType(1));
    if (!conversation || conversation->chatter() != group.groupId()) return;
    // ext may be absent or hold something other than an object; both cases start from an empty
    // object, since the keys below need one. Other keys of an existing object are kept.
    platform::Value ext = conversation->ext().value_or(platform::Value::object());
    if (!ext.is_object()) ext = platform::Value::object();
    // ChatViewController::viewWillAppear takes its title from this key and ignores an empty
    // string, so a group without a name leaves that title as it was.
    ext["groupSubject"] = group.groupSubject().value_or("");
    ext["isPublic"] = group.isPublic();
    conversation->setExt(ext);
}

// The member limit, or 0 when the group has no settings. The count row then reads like "3 / 0",
// and viewControllerDidFinishSelectedSources refuses an addition as over the limit.
std::int64_t maxUsersOf(const KQGroup& group) {
    const auto setting = group.groupSetting();
    return setting ? setting->groupMaxUsersCount() : 0;
}
}  // namespace

// The group must not be null, as chatGroup_ is dereferenced without a check from viewDidLoad on.
// occupantType_ stays 1 until reloadDataSource finds that the signed-in member is the owner.
ChatGroupDetailViewController::ChatGroupDetailViewController(std::shared_ptr<AppSession> session,
                                                             std::shared_ptr<KQGroup> group)
    : UITableViewController(UITableViewStylePlain), session_(std::move(session)), chatGroup_(std::move(group)) {}

ChatGroupDetailViewController::~ChatGroupDetailViewController() {
    // The token is still 0 if viewDidLoad did not run, and there is then nothing to remove.
    if (bansObserver_) platform::NotificationCenter::defaultCenter().removeObserver(bansObserver_);
}

std::shared_ptr<ChatGroupDetailViewController> ChatGroupDetailViewController::initWithGroupId(
    std::shared_ptr<AppSession> session, const std::string& groupId) {
    std::shared_ptr<KQGroup> group;
    // The loop has no early exit, so the last match wins if an id occurs twice. The session is
    // used here before it is moved into initWithGroup.
    for (const auto& g : session->chatManager()->groupList())
        if (g && g->groupId() == groupId) group = g;
    // A group made from the id alone serves until fetchGroupInfo replaces it with the fetched one.
    if (!group) group = KQGroup::groupWithId(groupId);
    return initWithGroup(std::move(session), std::move(group));
}

std::shared_ptr<ChatGroupDetailViewController> ChatGroupDetailViewController::initWithGroup(
    std::shared_ptr<AppSession> session, std::shared_ptr<KQGroup> group) {
    return makeController<ChatGroupDetailViewController>(std::move(session), std::move(group));
}

// The name that reloadDataSource compares with the group's owner, and handleLongPress with a
// tile's remark.
std::string ChatGroupDetailViewController::ownName() const { return signedInName(*session_->chatManager()); }

void ChatGroupDetailViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    const auto self = selfAs<ChatGroupDetailViewController>();
    setBackBarButton(self, "groupDetailBack", &ChatGroupDetailViewController::back);
    tableView()->setAccessibilityIdentifier("groupDetailList");

    const double width = tableView()->frame().size.width;
    // The height of one tile is provisional: refreshScrollView sets the frame again from the
    // member count.
    scrollView_ = makeView<UIScrollView>(CGRectMake(10, 10, view()->frame().size.width - 20, kTile));
    scrollView_->setAccessibilityIdentifier("groupMemberGrid");
    addButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    addButton_->setFrame(CGRectMake(0, 0, 50, 50));
    addButton_->setImage(UIImage::imageNamed("group_participant_add"), UIControlStateNormal);
    addButton_->setImage(UIImage::imageNamed("group_participant_addHL"), UIControlStateHighlighted);
    addButton_->setAccessibilityIdentifier("groupAddMember");
    addButton_->addTarget(self, &ChatGroupDetailViewController::addContact, UIControlEventTouchUpInside);
    // Made here but attached in refreshScrollView, and for the owner alone, so other members get
    // no delete or ban sheet.
    longPress_ = UILongPressGestureRecognizer::initWithTarget(self, &ChatGroupDetailViewController::handleLongPress);
    longPress_->setMinimumPressDuration(0.5);

    // Room for two 35-point buttons at y 40 and y 105; the lower one ends at 140, which leaves 20
    // points below it.
    footerView_ = makeView<UIView>(CGRectMake(0, 0, width, 160));
    footerView_->setBackgroundColor(UIColor::clearColor());
    auto button = [&](const std::string& title, const char* id, UIColor color, double y, void (ChatGroupDetailViewController::*action)()) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(CGRectMake(20, y, width - 40, 35));
        b->setTitle(title, UIControlStateNormal);
        b->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        b->setBackgroundColor(color);
        b->setAccessibilityIdentifier(id);
        b->addTarget(self, action, UIControlEventTouchUpInside);
        return b;
    };
    const auto red = UIColor::colorWithRed(191 / 255.0, 48 / 255.0, 49 / 255.0, 1);
    clearButton_ = button(appString("group.removeAllMessages"), "groupClear", UIColor::colorWithRed(87 / 255.0, 186 / 255.0, 205 / 255.0, 1),
                          40, &ChatGroupDetailViewController::clearAction);
    // Destroy and leave share y 105, so at most one may be in the footer at a time.
    // refreshFooterView picks it once the group is fetched; until then the footer holds the clear
    // button alone.
    dissolveButton_ = button(appString("group.destroy"), "groupDestroy", red, 105, &ChatGroupDetailViewController::dissolveAction);
    exitButton_ = button(appString("group.leave"), "groupLeave", red, 105, &ChatGroupDetailViewController::exitAction);
    footerView_->addSubview(clearButton_);
    tableView()->setTableFooterView(footerView_);

    // The notification center keeps the block until the token is removed. A strong pointer in it
    // would keep the controller alive, and with it the destructor that removes the token from
    // running.
    std::weak_ptr<ChatGroupDetailViewController> weak = self;
    bansObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        GroupBansViewController::kBansChanged, nullptr, platform::DispatchQueue::main(), [weak](const auto&) {
            auto s = weak.lock();
            if (!s) return;
            // The members are read again from the group already held, without a new fetch.
            // Ownership is not worked out again, so the footer stays as it is.
            s->dataSource_ = s->chatGroup_->occupants();
            s->refreshScrollView();
        });
    // Comes last because the answer ends in reloadDataSource, which uses the grid, the add button,
    // the recognizer and the footer made above.
    fetchGroupInfo();
}

// On success the fetched group is swapped in, its name and kind are copied to the conversation,
// and the page is rebuilt. On failure the old group and the present rows stay, and a hint is
// shown.
void ChatGroupDetailViewController::fetchGroupInfo() {
    showHudInView(*this, view(), appString("loadData"));
    std::weak_ptr<ChatGroupDetailViewController> weak = selfAs<ChatGroupDetailViewController>();
    session_->chatManager()->asyncFetchGroupInfo(
        chatGroup_->groupId(),
        [weak](std::shared_ptr<KQGroup> group, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            // A missing group counts as a failure even without an error, since chatGroup_ must
            // stay non-null.
            if (error || !group) {
                showHint(appString("group.fetchInfoFail"));
                return;
            }
            self->chatGroup_ = group;
            writeConversationExt(*self->session_->chatManager(), *group);
            self->reloadDataSource();
        },
        platform::DispatchQueue::main());
}

// Derives the page's state from chatGroup_, so the caller sets that first. It also takes down the
// progress display; a successful addition relies on this, as that path does not hide it itself.
void ChatGroupDetailViewController::reloadDataSource() {
    const auto owner = chatGroup_->owner();
    // Worked out before the refreshes, since they and the row count (6 for the owner, 5 for
    // others) read it. A group without a known owner gives 1.
    occupantType_ = owner && *owner == ownName() ? 0 : 1;
    dataSource_ = chatGroup_->occupants();
    refreshScrollView();
    refreshFooterView();
    hideHud(*this);
}

// One button is removed before the other is added, as both have the same place. A second call for
// the same role leaves the same single button.
void ChatGroupDetailViewController::refreshFooterView() {
    if (occupantType_ == 0) {
        exitButton_->removeFromSuperview();
        footerView_->addSubview(dissolveButton_);
    } else {
        dissolveButton_->removeFromSuperview();
        footerView_->addSubview(exitButton_);
    }
}

// Picks the member tiles out of the grid's subviews by type, which leaves out the add button. The
// result is a separate list, so refreshScrollView can take tiles off their parent while it loops.
std::vector<std::shared_ptr<ContactView>> ChatGroupDetailViewController::tiles() const {
    std::vector<std::shared_ptr<ContactView>> out;
    for (const auto& v : scrollView_->subviews())
        if (auto tile = std::dynamic_pointer_cast<ContactView>(v)) out.push_back(tile);
    return out;
}

// Looks for the recognizer itself, so the answer tells what refreshScrollView last attached and
// not what occupantType_ says now.
bool ChatGroupDetailViewController::hasLongPress() const {
    for (const auto& r : scrollView_->gestureRecognizers())
        if (r == longPress_) return true;
    return false;
}

// Rebuilds the grid from dataSource_ and occupantType_, which must be up to date. Tile indexes are
// positions in dataSource_, so a change to that list must be followed by a call here.
void ChatGroupDetailViewController::refreshScrollView() {
    for (const auto& tile : tiles()) tile->removeFromSuperview();
    addButton_->removeFromSuperview();
    // Taken off first, so that it goes away if the member is no longer the owner.
    scrollView_->removeGestureRecognizer(longPress_);

    const auto setting = chatGroup_->groupSetting();
    // Without settings the group's style is unknown, and the add button is then for the owner
    // alone.
    const bool showAdd = occupantType_ == 0 ||
                         (setting && setting->groupStyle() == KQGroupStylePrivateMemberInvite);
    if (occupantType_ == 0) scrollView_->addGestureRecognizer(longPress_);
    if (showAdd) scrollView_->addSubview(addButton_);

    const long n = long(dataSource_.size());
    // Rounds n + 1 slots up to whole rows. The extra slot is for the add button and counts even
    // when that is hidden: n = 4 gives 9 / 5 = 1 row, n = 5 gives 10 / 5 = 2, and an empty list
    // still gets 1.
    const long rows = (n + 1 + kColumns - 1) / kColumns;
    const double width = tableView()->frame().size.width - 20;
    scrollView_->setTag(rows);
    scrollView_->setFrame(CGRectMake(10, 20, width, kTile * double(rows)));
    scrollView_->setContentSize(CGSizeMake(width, kTile * double(rows)));

    std::weak_ptr<ChatGroupDetailViewController> weak = selfAs<ChatGroupDetailViewController>();
    // Runs one pass more than there are members; the last, k == n, places the add button. With n =
    // 7 that is x = 120, y = 60, so the button goes to 125, 70.
    for (long k = 0; k <= n; ++k) {
        const double x = kTile * double(k % kColumns), y = kTile * double(k / kColumns);
        if (k == n) {
            if (showAdd) addButton_->setFrame(CGRectMake(x + 5, y + 10, 50, 50));
            break;
        }
        auto tile = ContactView::initWithFrame(CGRectMake(x, y, kTile, kTile));
        tile->setIndex(k);
        tile->setImage(UIImage::imageNamed("chatListCellHead.png"));
        tile->setRemark(dataSource_[std::size_t(k)]);
        // Weak, because the controller owns the scroll view and that holds the tile; a strong
        // capture would close a cycle.
        tile->deleteContact = [weak](long index) {
            if (auto self = weak.lock()) self->removeOccupantAtIndex(index);
        };
        scrollView_->addSubview(tile);
    }
    // Must follow the new frame: row 0 takes its height from the scroll view, and the row count
    // depends on occupantType_.
    tableView()->reloadData();
}

// The rows share one reuse identifier, so a cell may come from a row of another kind. Texts,
// accessory and selection style are therefore reset before the switch fills in the row.
UITableViewDataSource::Cell ChatGroupDetailViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                         const NSIndexPath& ip) {
    auto cell = table->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleValue1, "Cell");
    cell->textLabel()->setText("");
    cell->detailTextLabel()->setText("");
    cell->setAccessoryType(UITableViewCellAccessoryNone);
    cell->setSelectionStyle(UITableViewCellSelectionStyleDefault);
    cell->setAccessibilityIdentifier("groupDetailRow." + std::to_string(ip.row));
    // A cell that once showed row 0 may still hold the grid, which would then cover another row's
    // texts.
    if (scrollView_->superview() == cell->contentView() && ip.row != 0) scrollView_->removeFromSuperview();
    switch (ip.row) {
    case 0:
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        // A view has one parent, so this moves the grid here from the cell that held it before.
        cell->contentView()->addSubview(scrollView_);
        break;
    case 1:
        cell->textLabel()->setText(appString("group.id"));
        cell->detailTextLabel()->setText(chatGroup_->groupId());
        break;
    case 2:
        cell->textLabel()->setText(appString("group.occupantCount"));
        cell->detailTextLabel()->setText(std::to_string(chatGroup_->occupants().size()) + " / " +
                                         std::to_string(maxUsersOf(*chatGroup_)));
        break;
    case 3:
        cell->textLabel()->setText(appString("title.groupSetting"));
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
        break;
    case 4:
        cell->textLabel()->setText(appString("title.groupSubjectChanging"));
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
        break;
    // Row 5, which tableViewNumberOfRowsInSection grants to the owner alone.
    default:
        cell->textLabel()->setText(appString("title.groupBlackList"));
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
        break;
    }
    return cell;
}

// The grid starts 20 points down in row 0, so the extra 40 leave 20 above and 20 below. Eight
// members take (8 + 5) / 5 = 2 rows, which is 120 points, and the cell is 160 high.
std::optional<double> ChatGroupDetailViewController::tableViewHeightForRowAtIndexPath(const Table&,
                                                                                     const NSIndexPath& ip) {
    return ip.row == 0 ? scrollView_->frame().size.height + 40 : 50;
}

// The row numbers must agree with those in tableViewCellForRowAtIndexPath. Rows 0 to 2 are
// deselected and open nothing.
void ChatGroupDetailViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    table->deselectRowAtIndexPath(ip, true);
    auto nav = navigationController();
    if (!nav) return;
    if (ip.row == 3) nav->pushViewController(GroupSettingViewController::initWithGroup(session_, chatGroup_), true);
    else if (ip.row == 4)
        nav->pushViewController(GroupSubjectChangingViewController::initWithGroup(session_, chatGroup_), true);
    else if (ip.row == 5)
        nav->pushViewController(GroupBansViewController::initWithGroup(session_, chatGroup_), true);
}

// The picker is given the present occupants. Its choice comes back through
// viewControllerDidFinishSelectedSources, as this controller is its delegate.
void ChatGroupDetailViewController::addContact() {
    auto picker = ContactSelectionViewController::initWithBlockSelectedUsernames(session_, chatGroup_->occupants());
    picker->setDelegate(selfAs<ChatGroupDetailViewController>());
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}

// Returns false when the group would grow past its limit, and true once the request is queued,
// before its outcome is known. An error shows up later as a hint.
std::optional<bool> ChatGroupDetailViewController::viewControllerDidFinishSelectedSources(const Screen&,
                                                                                         const Records& records) {
    // Filling the group exactly is allowed. With a limit of 200 and 198 members, two records give
    // 200 < 200 and pass, while three give 200 < 201 and are refused.
    if (maxUsersOf(*chatGroup_) < std::int64_t(records.size()) + chatGroup_->groupOccupantsCount()) {
        UIAlertView::initWithTitle(appString("group.maxUserCount"), "", nullptr, appString("ok"))->show();
        return false;
    }
    showHudInView(*this, view(), appString("group.addingOccupant"));
    std::vector<std::string> names;
    // The pointer form of any_cast gives null for a record of another type instead of throwing.
    // Such records and null buddies are skipped.
    for (const auto& r : records)
        if (const auto* buddy = std::any_cast<std::shared_ptr<KQBuddy>>(&r); buddy && *buddy)
            names.push_back((*buddy)->username());
    // Built here together with the group id, so that the worker uses copies and does not read the
    // controller's fields off the main thread.
    const auto welcome = appFormat("group.somebodyInvite", {ownName(), chatGroup_->groupSubject().value_or("")});
    const auto chat = session_->chatManager();
    const auto groupId = chatGroup_->groupId();
    std::weak_ptr<ChatGroupDetailViewController> weak = selfAs<ChatGroupDetailViewController>();
    // The engine's call waits for the service, so it runs off the main queue.
    platform::DispatchQueue::global()->async([weak, chat, names, groupId, welcome] {
        std::shared_ptr<KQError> error;
        auto group = chat->addOccupants(names, groupId, welcome, &error);
        // Views and chatGroup_ are used on the main queue. The weak pointer is locked there and
        // not on the worker, so the worker cannot end up as the last owner and destroy the
        // controller on its own thread.
        platform::DispatchQueue::main()->async([weak, group, error] {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                hideHud(*self);
                showHint(error->description());
                return;
            }
            // Without a group in the answer the old one stays. The reload still runs, as it also
            // hides the progress display.
            if (group) self->chatGroup_ = group;
            self->reloadDataSource();
        });
    });
    return true;
}

// Finds the tile under the finger and keeps it in selectedContact_ while the sheet is open; the
// choice arrives in actionSheetClickedButtonAtIndex.
void ChatGroupDetailViewController::handleLongPress(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    // One press passes through several states; acting on the first alone opens a single sheet.
    if (!recognizer || recognizer->state() != UIGestureRecognizerStateBegan) return;
    const auto me = ownName();
    for (const auto& tile : tiles()) {
        // The point is in the tile's own coordinates, so it is tested against bounds and not
        // frame.
        const CGPoint p = recognizer->locationInView(tile);
        if (!CGRectContainsPoint(tile->bounds(), p)) continue;
        // One's own tile ends the search without a sheet, so the owner cannot pick themself for
        // removal or a ban.
        if (tile->remark() == me) return;
        selectedContact_ = tile;
        auto sheet = UIActionSheet::initWithTitle(std::nullopt, selfAs<ChatGroupDetailViewController>(),
                                                  appString("cancel"), std::nullopt,
                                                  {appString("delete"), appString("friend.block")});
        sheet->showInView(view());
        return;
    }
}

// The indexes follow the order of the titles in handleLongPress: 0 removes, 1 bans. Another index
// just drops the selection.
void ChatGroupDetailViewController::actionSheetClickedButtonAtIndex(const Sheet&, long index) {
    const auto tile = selectedContact_;
    // Cleared before acting, so that no path keeps hold of a tile that a refresh takes off the
    // grid.
    selectedContact_ = nullptr;
    if (!tile) return;
    if (index == 0) {
        if (tile->deleteContact) tile->deleteContact(tile->index());
    } else if (index == 1) {
        blockOccupantAtIndex(tile->index());
    }
}

void ChatGroupDetailViewController::actionSheetCancel(const Sheet&) { selectedContact_ = nullptr; }

void ChatGroupDetailViewController::removeOccupantAtIndex(long index) { memberOperation(index, false); }
void ChatGroupDetailViewController::blockOccupantAtIndex(long index) { memberOperation(index, true); }

// Removal and ban differ in the engine call and the progress text alone. The list and the grid
// change after an answer without error, not in advance.
void ChatGroupDetailViewController::memberOperation(long index, bool ban) {
    // An index outside the list is dropped without a hint: with three members, 0 to 2 pass.
    if (index < 0 || std::size_t(index) >= dataSource_.size()) return;
    // Kept as a copy, since dataSource_ may be replaced before the answer comes and the index
    // could then mean another member.
    const std::string name = dataSource_[std::size_t(index)];
    showHudInView(*this, view(), appString(ban ? "group.ban.adding" : "group.removingOccupant"));
    std::weak_ptr<ChatGroupDetailViewController> weak = selfAs<ChatGroupDetailViewController>();
    auto done = [weak, name](std::shared_ptr<KQGroup> group, std::shared_ptr<KQError> error) {
        auto self = weak.lock();
        if (!self) return;
        hideHud(*self);
        if (error) {
            showHint(error->description());
            return;
        }
        if (group) self->chatGroup_ = group;
        // The entry by name: the grid may have changed while the call ran.
        const auto it = std::find(self->dataSource_.begin(), self->dataSource_.end(), name);
        // The name may already be gone, for instance after a kBansChanged refresh; then nothing is
        // erased.
        if (it != self->dataSource_.end()) self->dataSource_.erase(it);
        self->refreshScrollView();
    };
    const auto chat = session_->chatManager();
    if (ban) chat->asyncBlockOccupants({name}, chatGroup_->groupId(), done, platform::DispatchQueue::main());
    else chat->asyncRemoveOccupants({name}, chatGroup_->groupId(), done, platform::DispatchQueue::main());
}

// Asks first, then posts the group id as a string Value; the messages are not touched here. The
// block captures the id and not the controller, so it does not depend on the page still being
// there.
void ChatGroupDetailViewController::clearAction() {
    const auto groupId = chatGroup_->groupId();
    KQAlertView::showAlertWithTitle(
        appString("prompt"), appString("sureToDelete"),
        [groupId](long buttonIndex, const std::shared_ptr<UIAlertView>&) {
            if (buttonIndex == 1)
                platform::NotificationCenter::defaultCenter().post(kRemoveAllMessages,
                                                                   std::make_shared<platform::Value>(groupId));
        },
        appString("cancel"), {appString("ok")});
}

// On success the page does not close itself but posts kExitGroup, and leaves the navigation to the
// observer. On failure it stays open with a hint.
void ChatGroupDetailViewController::dissolveAction() {
    showHudInView(*this, view(), appString("group.destroy"));
    std::weak_ptr<ChatGroupDetailViewController> weak = selfAs<ChatGroupDetailViewController>();
    session_->chatManager()->asyncDestroyGroup(
        chatGroup_->groupId(),
        [weak](std::shared_ptr<KQGroup>, std::int64_t, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            if (error) showHint(appString("group.destroyFail"));
            else platform::NotificationCenter::defaultCenter().post(kExitGroup);
        },
        platform::DispatchQueue::main());
}

// Takes the same course as dissolveAction, through asyncLeaveGroup. The group and the number in
// the answer are not used.
void ChatGroupDetailViewController::exitAction() {
    showHudInView(*this, view(), appString("group.leave"));
    std::weak_ptr<ChatGroupDetailViewController> weak = selfAs<ChatGroupDetailViewController>();
    session_->chatManager()->asyncLeaveGroup(
        chatGroup_->groupId(),
        [weak](std::shared_ptr<KQGroup>, std::int64_t, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            if (error) showHint(appString("group.leaveFail"));
            else platform::NotificationCenter::defaultCenter().post(kExitGroup);
        },
        platform::DispatchQueue::main());
}

void ChatGroupDetailViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
