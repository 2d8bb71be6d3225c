/*
 * Shows the member's contacts as a table: three fixed rows in section 0, then friends grouped
 * under sorted titles, with a search bar above. contactsSource_ is the flat list; a fetch or the
 * kit's local list refills it, and sortDataArray turns it into sections_ and sectionTitles_, from
 * which the table draws. Table section n therefore stands for sections_[n - 1], and friendAt does
 * that step for the row handlers. Friend events, the "newFriend" notification and each appearance
 * of the screen lead back into this path. The store account in storeArr_ is loaded separately,
 * from the database or else from the service.
 */
#include "chat/ContactListViewController.h"

#include <algorithm>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "accounts/AccountMaterialViewController.h"
#include "accounts/LaterScreen.h"
#include "phone/NearbyUserViewController.h"
#include "api/AppClients.h"
#include "api/ChatClient.h"
#include "base/AppSettings.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/AddFriendViewController.h"
#include "chat/ApplyViewController.h"
#include "chat/ChatViewController.h"
#include "chat/ContactSections.h"
#include "chat/KQBuddy+ShowName.h"
#include "chat/RealtimeSearchUtil.h"
#include "chat/UserProfileManager.h"
#include "chatkit/lists/KQSearchBar.h"
#include "chatkit/lists/KQSearchDisplayController.h"
#include "chatkit/lists/VelkUserModel.h"
#include "chatkit/messages/VelkImageView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UILocalizedIndexedCollation.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ImageLoader.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "session/QQCallHistoryModel.h"

using namespace ui;

namespace {
[[maybe_unused]] const UIColor kAccent = UIColor::colorWithRed(0.133, 0.639, 0.573, 1);
// Decides the fallbacks for store account fields: whether the title uses the nickname or the user
// name, and whether there is an account to chat with at all.
bool hasValue(const std::string& text) { return !UserProfileManager::isNoValue(text); }
}  // namespace

// The base class is initialised before the members, so it takes its copy of the pointer first and
// the move into session_ comes after. The body may use session_ but no longer the parameter, which
// is empty by then.
ContactListViewController::ContactListViewController(std::shared_ptr<AppSession> session)
    : VelkUsersListViewController(session), session_(std::move(session)) {}

ContactListViewController::~ContactListViewController() {
    // The token is set in viewDidLoad, so it is still null when the view was never loaded.
    if (newFriendObserver_) platform::NotificationCenter::defaultCenter().removeObserver(newFriendObserver_);
}

std::shared_ptr<KQChatManager> ContactListViewController::chat() const { return session_->chatManager(); }

// Reads the name out of the kit's JSON login info, checking that it is an object, has the key and
// holds a string, because get<std::string>() throws on another type. An empty result means nobody
// is logged in: callers then add no own row and open no profile.
std::string ContactListViewController::loginUsername() const {
    const auto info = chat()->loginInfo();
    if (!info || !info->is_object() || !info->contains("username") || !(*info)["username"].is_string()) return {};
    return (*info)["username"].get<std::string>();
}

// Builds the search bar and its result table, then registers for chat events and the "newFriend"
// notification, and last starts the first fetch. The fetch comes at the end because its completion
// works on the table and the sections set up before it.
void ContactListViewController::viewDidLoad() {
    VelkUsersListViewController::viewDidLoad();
    auto self = selfAs<ContactListViewController>();
    searchBar_ = KQSearchBar::initWithFrame(CGRectMake(0, 0, view()->frame().size.width, 44));
    searchBar_->setDelegate(std::static_pointer_cast<UISearchBarDelegate>(self));
    searchBar_->setPlaceholder(appString("search"));
    searchBar_->setBackgroundColor(UIColor::colorWithRed(0.747, 0.756, 0.751, 1));
    searchBar_->setAccessibilityIdentifier("contactSearchBar");
    searchController_ = KQSearchDisplayController::initWithSearchBar(searchBar_, self);
    // The closures below are kept by searchController_, which this object owns. A strong pointer
    // in them would form a cycle and the screen would never be destroyed.
    std::weak_ptr<ContactListViewController> weak = self;
    searchController_->setCellForRowAtIndexPathCompletion([weak](const std::shared_ptr<UITableView>& table,
                                                                 const NSIndexPath& ip) -> std::shared_ptr<UITableViewCell> {
        auto s = weak.lock();
        auto cell = std::dynamic_pointer_cast<BaseTableViewCell>(table->dequeueReusableCellWithIdentifier("ContactListCell"));
        if (!cell) cell = makeCell<BaseTableViewCell>(UITableViewCellStyleDefault, "ContactListCell");
        // One branch is an lvalue and the other a temporary, so the expression yields a copied
        // vector whose life is extended by the reference. It stays valid for this call, also when
        // the screen is gone and the list is empty.
        const auto& results = s ? s->searchController_->resultsSource() : std::vector<std::any>{};
        if (ip.row < 0 || std::size_t(ip.row) >= results.size()) return cell;
        // any_cast needs exactly the type that was stored. searchBarTextDidChange puts in
        // std::shared_ptr<KQBuddy>; storing something else there would throw here and in the
        // selection handler.
        const auto buddy = std::any_cast<std::shared_ptr<KQBuddy>>(results[std::size_t(ip.row)]);
        cell->imageView()->setImage(UIImage::imageNamed("chatListCellHead.png"));
        cell->textLabel()->setText(buddy->username());
        cell->setUsername(buddy->username());
        return cell;
    });
    searchController_->setHeightForRowAtIndexPathCompletion([](const auto&, const auto&) { return 50.0; });
    searchController_->setDidSelectRowAtIndexPathCompletion([weak](const std::shared_ptr<UITableView>& table,
                                                                   const NSIndexPath& ip) {
        auto s = weak.lock();
        table->deselectRowAtIndexPath(ip, true);
        if (!s) return;
        const auto& results = s->searchController_->resultsSource();
        // The results are replaced whenever a new search answers, so a tapped row may no longer
        // exist; such a tap is dropped.
        if (ip.row < 0 || std::size_t(ip.row) >= results.size()) return;
        const auto buddy = std::any_cast<std::shared_ptr<KQBuddy>>(results[std::size_t(ip.row)]);
        s->searchBar_->endEditing(true);
        auto nav = s->navigationController();
        if (!nav) return;
        auto chat = ChatViewController::make(s->session_, buddy->username(), 0);
        if (!chat) return;
        chat->setTitle(UserProfileManager::sharedInstance().getNickNameWithUsername(buddy->username()));
        nav->pushViewController(chat, true);
    });
    if (auto results = searchController_->searchResultsTableView()) results->setSeparatorStyle(UITableViewCellSeparatorStyleNone);

    auto table = tableView();
    const auto bounds = view()->bounds();
    table->setFrame(CGRectMake(0, 0, bounds.size.width, bounds.size.height - 44 - 69));
    table->setTableHeaderView(searchBar_);
    // The platform's index has no colours of its own yet; kAccent on white is its look.
    table->setAccessibilityIdentifier("contactList");

    // Removing before adding keeps this object registered once, even if it was already a delegate.
    // Registered twice, it could handle each event twice.
    chat()->removeDelegate(this);
    chat()->addDelegate(std::dynamic_pointer_cast<KQChatManagerDelegate>(self), nullptr);
    // The block runs on the main queue, since refreshFriendList touches the table. It holds the
    // screen weakly, and the destructor takes the observer out again.
    newFriendObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        "newFriend", nullptr, platform::DispatchQueue::main(), [weak](const platform::Notification&) {
            if (auto s = weak.lock()) s->refreshFriendList();
        });
    tableViewDidTriggerHeaderRefresh();
}

// Runs on each appearance and fetches no friends. It reads the store account again, recounts the
// friend requests and sorts the present contactsSource_ anew, so that changes to the blocked list
// or to cached names made on another screen show up.
void ContactListViewController::viewWillAppear(bool animated) {
    VelkUsersListViewController::viewWillAppear(animated);
    requeststoreData();
    reloadApplyView();
    sortDataArray(contactsSource_);
}

// Fetches the buddy list and replaces contactsSource_ only on success; after an error the old
// contacts stay and a hint is shown. Both outcomes end the header refresh and reload the table.
// viewDidLoad and refreshFriendList call it too, not just the pull gesture.
void ContactListViewController::tableViewDidTriggerHeaderRefresh() {
    std::weak_ptr<ContactListViewController> weak = selfAs<ContactListViewController>();
    chat()->asyncFetchBuddyListWithCompletion(
        [weak](const std::optional<KQChatManager::BuddyList>& buddies, KQChatManager::ErrorPtr error) {
            // The list and the error are copied into the block because it runs after the
            // completion has returned. All changes to contactsSource_ and the table happen on
            // main, and the weak pointer is locked there, so a closed screen ends the work.
            platform::DispatchQueue::main()->async([weak, buddies, error] {
                auto self = weak.lock();
                if (!self) return;
                hideHud(*self);
                if (error) {
                    showHint(appString("loadDataFailed"));
                } else {
                    self->contactsSource_.clear();
                    for (const auto& b : buddies.value_or(KQChatManager::BuddyList{}))
                        if (b) self->contactsSource_.push_back(b);
                    // The member's own account is added by hand as one more contact. Code that
                    // acts on a friend therefore has to compare with loginUsername(), as the
                    // delete, long press and selection handlers do.
                    if (const auto me = self->loginUsername(); !me.empty())
                        self->contactsSource_.push_back(KQBuddy::buddyWithUsername(me));
                    self->sortDataArray(self->contactsSource_);
                }
                self->tableViewDidFinishTriggerHeader(true, true);
                self->tableView()->reloadData();
            });
        },
        nullptr);
}

// Used when a friendship may have changed: it fetches the list again and updates the request badge
// at once, without waiting for the fetch.
void ContactListViewController::refreshFriendList() {
    tableViewDidTriggerHeaderRefresh();
    reloadApplyView();
}

// Names the chat events this class answers. Both have their handler just below, so an event added
// later needs an entry here as well as its method.
bool ContactListViewController::respondsTo(std::string_view event) const {
    return event == kDidAcceptedByBuddy || event == kDidUpdateBlockedList;
}

void ContactListViewController::didAcceptedByBuddy(const std::string&) { refreshFriendList(); }

void ContactListViewController::didUpdateBlockedList(const std::optional<kqchat::Strings>&) { reloadDataSource(); }

// Rebuilds the contacts from the list the kit already holds, without a fetch, which is enough when
// only the blocked list has changed. Blocked names are left out here, and the own account is added
// last as in the fetch path.
void ContactListViewController::reloadDataSource() {
    sections_.clear();
    contactsSource_.clear();
    const auto blocked = chat()->blockedList().value_or(kqchat::Strings{});
    for (const auto& b : chat()->buddyList())
        if (b && std::find(blocked.begin(), blocked.end(), b->username()) == blocked.end()) contactsSource_.push_back(b);
    if (const auto me = loginUsername(); !me.empty()) contactsSource_.push_back(KQBuddy::buddyWithUsername(me));
    sortDataArray(contactsSource_);
}

void ContactListViewController::reloadApplyView() {
    // The shared request screen holds the open requests, and their number becomes the badge on row
    // 0 of section 0. The badge is written when the cell is built, hence the reload.
    unapplyCount_ = long(ApplyViewController::shareController()->dataSource().size());
    tableView()->reloadData();
}

// Turns a flat list into titled sections, skipping null and blocked buddies, and reloads the
// table. It reads its argument without changing it, so passing contactsSource_ itself is fine.
// Blocked names are filtered again here because the fetch path stores the list unfiltered.
void ContactListViewController::sortDataArray(const std::vector<std::shared_ptr<KQBuddy>>& buddies) {
    const auto blocked = chat()->blockedList().value_or(kqchat::Strings{});
    // This cell is never shown. It is made once and kept, because setting a model on it is what
    // gives that model its name and remark before sorting. The chat manager and the client are set
    // first, ahead of the first model.
    if (!scratchCell_) {
        scratchCell_ = VelkUserCell::initWithStyle(UITableViewCellStyleDefault, "VelkUserCell");
        scratchCell_->setChatManager(chat());
        scratchCell_->setMemberClient(session_->clients().member);
    }
    std::vector<ContactEntry> entries;
    for (const auto& buddy : buddies) {
        if (!buddy || std::find(blocked.begin(), blocked.end(), buddy->username()) != blocked.end()) continue;
        auto model = VelkUserModel::initWithBuddy(buddy);
        scratchCell_->setModel(model);  // the cache's name and remark, else a look-up that fills the model later
        // A remark goes before the nickname when it is not empty. With the remark "Bo" and the
        // nickname "Robert", "Bo" is the text handed on for the sort name.
        const std::string name = !model->userRemark().empty() ? model->userRemark() : model->nickname();
        entries.push_back({model, UserProfileManager::sharedInstance().getNickNameWithUsername(name)});
    }
    auto sorted = sortContacts(entries, *UILocalizedIndexedCollation::currentCollation());
    // Titles and sections are replaced together and only then is the table reloaded: the header
    // and the rows of a table section use the same index into the two vectors.
    sectionTitles_ = std::move(sorted.titles);
    sections_ = std::move(sorted.sections);
    tableView()->reloadData();
}

// Maps a table position to a friend, or to null for the fixed section and for positions outside
// the list. Section 3, row 0 gives sections_[2][0]. Callers must test for null, since a stored
// index path can outlive the list it came from.
std::shared_ptr<VelkUserModel> ContactListViewController::friendAt(const NSIndexPath& ip) const {
    if (ip.section < 1 || std::size_t(ip.section - 1) >= sections_.size()) return nullptr;
    const auto& section = sections_[std::size_t(ip.section - 1)];
    return ip.row >= 0 && std::size_t(ip.row) < section.size() ? section[std::size_t(ip.row)] : nullptr;
}

// Section 0 has the three fixed rows. With two friend sections of 4 and 1 rows, section 1 gives 4,
// section 2 gives 1 and section 3 gives 0.
long ContactListViewController::tableViewNumberOfRowsInSection(const Table&, long section) {
    if (section == 0) return 3;
    return section - 1 < long(sections_.size()) ? long(sections_[std::size_t(section - 1)].size()) : 0;
}

// Returns the name and the store part separately so that the caller can colour only the second.
// Nickname "Li" and store "A" give "Li" and " (店:A)"; without a nickname the user name is used,
// and without a store name the text is 店铺.
std::pair<std::string, std::string> ContactListViewController::storeRowTitle(const StoreAccountRow& row) {
    const std::string name = hasValue(row.nickname) ? row.nickname : row.userName;
    return {name, " (店:" + (hasValue(row.storeName) ? row.storeName : std::string("店铺")) + ")"};
}

UITableViewDataSource::Cell ContactListViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                     const NSIndexPath& ip) {
    auto self = selfAs<ContactListViewController>();
    if (ip.section == 0) {
        std::shared_ptr<VelkUserCell> cell;
        // Only row 0 is taken from the reuse queue, under its own identifier. The other two fixed
        // rows get a new cell each time, so the request badge cannot turn up on them.
        if (ip.row == 0) cell = std::dynamic_pointer_cast<VelkUserCell>(table->dequeueReusableCellWithIdentifier("addFriend"));
        if (!cell) cell = VelkUserCell::initWithStyle(UITableViewCellStyleDefault, ip.row == 0 ? "addFriend" : "");
        // A dequeued cell still carries what it showed before, so the end image is cleared first
        // and set again only for the store row. Friend cells below do the same.
        cell->endImageV->setImage(nullptr);
        if (ip.row == 0) {
            cell->avatarView->setImage(UIImage::imageNamed("newFriends"));
            cell->titleLabel->setText(appString("title.apply"));
            cell->avatarView->setBadge(unapplyCount_);
            cell->setAccessibilityIdentifier("contactNewFriends");
        } else if (ip.row == 1) {
            cell->titleLabel->setText("附近的人");
            cell->avatarView->setImage(UIImage::imageNamed("pic_nearpeople"));
            cell->setAccessibilityIdentifier("contactNearby");
        } else {
            cell->endImageV->setImage(UIImage::imageNamed("isStore"));
            cell->setAccessibilityIdentifier("contactStoreService");
            if (!storeArr_.empty()) {
                const auto& row = storeArr_.front();
                ImageLoader::setImageWithURL(cell->avatarView->imageView, row.avatarURLPath, UIImage::imageNamed("user"),
                                             ImageLoaderRefreshCached);
                const auto [name, suffix] = storeRowTitle(row);
                NSMutableAttributedString title(name + suffix);
                TextAttributes red;
                red.foregroundColor = UIColor::redColor();
                red.font = UIFont::systemFontOfSize(14);
                // The red part begins where the name ends. The sizes are byte counts: for "Li" and
                // " (店:A)" in UTF-8 the range is {2, 8}, as 店 takes three bytes.
                title.addAttributes(red, NSRange{name.size(), suffix.size()});
                cell->titleLabel->setAttributedText(title);
            } else {
                cell->avatarView->setImage(UIImage::imageNamed("user"));
                // Until the store account is known the row stays in place with a placeholder
                // picture and no text. The reply in requeststoreData reloads the table and fills
                // it.
                cell->titleLabel->setText("");
            }
        }
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<VelkUserCell>(table->dequeueReusableCellWithIdentifier("VelkUserCell"));
    if (!cell) cell = VelkUserCell::initWithStyle(UITableViewCellStyleDefault, "VelkUserCell");
    cell->endImageV->setImage(nullptr);
    cell->setChatManager(chat());
    cell->setMemberClient(session_->clients().member);
    const auto model = friendAt(ip);
    // A position outside the list still has to yield a cell, so a bare one is returned.
    if (!model) return cell;
    // A cached profile overwrites the picture and name in the model, falling back to the user name
    // when the nickname is empty. This must come before setModel, which hands the model to the
    // cell. The model is the one in sections_, so the new name stays, but the row moves only at
    // the next sortDataArray.
    if (const auto profile = UserProfileManager::sharedInstance().getUserProfileByUsername(model->buddy()->username())) {
        model->setAvatarURLPath(profile->imageUrl);
        model->setNickname(!profile->nickname.empty() ? profile->nickname : profile->username);
    }
    cell->setIndexPath(ip);
    cell->setDelegate(std::static_pointer_cast<VelkUserCellDelegate>(self));
    cell->setModel(model);
    cell->setAccessibilityIdentifier("contact-" + model->buddy()->username());
    return cell;
}

// Height 0 goes with the missing header view of section 0; the lettered sections get 22, the same
// height the header view below is built with.
std::optional<double> ContactListViewController::tableViewHeightForHeaderInSection(const Table&, long section) {
    return section == 0 ? 0 : 22;
}

std::shared_ptr<UIView> ContactListViewController::tableViewViewForHeaderInSection(const Table& table, long section) {
    if (section == 0 || std::size_t(section - 1) >= sectionTitles_.size()) return nullptr;
    auto header = UIView::initWithFrame(CGRectMake(0, 0, table->frame().size.width, 22));
    header->setBackgroundColor(UIColor::colorWithRed(0.88, 0.88, 0.88, 1));
    auto label = UILabel::initWithFrame(CGRectMake(10, 0, 100, 22));
    label->setBackgroundColor(UIColor::clearColor());
    label->setText(sectionTitles_[std::size_t(section - 1)]);
    header->addSubview(label);
    return header;
}

// Section 0 is dealt with first and returns, because friendAt knows no friends there. For the
// other sections a profile opens, in "Self" mode when the tapped name is the logged-in one and in
// "Other" mode otherwise; without a login nothing opens.
void ContactListViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    table->deselectRowAtIndexPath(ip, true);
    auto nav = navigationController();
    if (!nav) return;
    if (ip.section == 0) {
        if (ip.row == 0) {
            auto applies = ApplyViewController::shareController();
            if (applies->navigationController()) return;  // one stack at a time: it lives for the process
            applies->setSession(session_);
            applies->setHidesBottomBarWhenPushed(true);
            nav->pushViewController(applies, true);
        } else if (ip.row == 1) {
            auto nearby = ui::makeController<NearbyUserViewController>(session_);
            nearby->setHidesBottomBarWhenPushed(true);
            nav->pushViewController(nearby, true);
        } else {
            openServiceChat();
        }
        return;
    }
    const auto model = friendAt(ip);
    const std::string me = loginUsername();
    if (!model || me.empty()) return;
    const std::string name = model->buddy()->username();
    auto profile = AccountMaterialViewController::initWithUserName(session_, name, name == me ? "Self" : "Other");
    profile->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(profile, true);
}

void ContactListViewController::openServiceChat() {
    // No account known yet: nothing to open.
    if (storeArr_.empty() || !hasValue(storeArr_.back().userName)) return;
    const auto& row = storeArr_.back();
    // The chat partner's name is the user name followed directly by the store id: "shop" with
    // store id "12" opens a chat with "shop12". The title is taken from the row's own fields and
    // does not show the id.
    std::string chatter = row.userName;
    // This app is never the platform's main-store build: the chatter carries the store id.
    chatter += AppSettings::current()->storeId();
    auto chat = ChatViewController::make(session_, chatter, 0);
    auto nav = navigationController();
    if (!chat || !nav) return;
    chat->setTitle(hasValue(row.nickname) ? row.nickname : row.userName);
    nav->pushViewController(chat, true);
}

void ContactListViewController::tableViewCommitEditingStyleForRowAtIndexPath(const Table& table,
                                                                            UITableViewCellEditingStyle style,
                                                                            const NSIndexPath& ip) {
    if (style != UITableViewCellEditingStyleDelete) return;
    const auto model = friendAt(ip);
    if (!model) return;
    // The own row was added by this class and is not a friendship to remove, so the delete is
    // refused with an alert and the table leaves editing mode.
    if (model->buddy()->username() == loginUsername()) {
        auto alert = UIAlertView::initWithTitle(appString("prompt"), appString("friend.notDeleteSelf"), nullptr,
                                                appString("ok"), {});
        alert->setAccessibilityIdentifier("contactNotDeleteSelf");
        alert->show();
        table->setEditing(false, true);
        return;
    }
    // The removal waits on the server: it runs off main and the row goes when it answered.
    std::weak_ptr<ContactListViewController> weak = selfAs<ContactListViewController>();
    // The chat manager, name and model are captured by value, so the background block needs
    // nothing from this object. The screen itself is held weakly and is locked only on main.
    auto chat = this->chat();
    const std::string name = model->buddy()->username();
    platform::DispatchQueue::global()->async([weak, chat, name, model] {
        KQChatManager::ErrorPtr error;
        chat->removeBuddy(name, true, &error);
        const std::string description = error ? error->description() : std::string();
        platform::DispatchQueue::main()->async([weak, chat, name, model, failed = error != nullptr, description] {
            auto self = weak.lock();
            if (!self) return;
            // The friend's row is touched only after the server has agreed. On failure the
            // contacts stay as they were and the hint carries the error's description.
            if (failed) {
                showHint(appFormat("deleteFailed", {description}));
                self->tableView()->reloadData();
                return;
            }
            chat->removeConversationByChatter(name, true, true);
            self->removeFriend(model);
        });
    });
}

// Takes one friend out of the sections, the flat list and the table. The model has to be held by
// the caller, as the removal block does: a reference to the element inside sections_ would die
// with the erase.
void ContactListViewController::removeFriend(const std::shared_ptr<VelkUserModel>& model) {
    // Found again: the sections may have been rebuilt while the server answered.
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        auto& section = sections_[s];
        const auto it = std::find(section.begin(), section.end(), model);
        if (it == section.end()) continue;
        // Worked out before the erase, which invalidates the iterator. The first friend section is
        // table section 1, so its second row gives {1, 1}.
        const NSIndexPath ip{long(s + 1), long(it - section.begin())};
        auto table = tableView();
        table->beginUpdates();
        // The data must change between beginUpdates and endUpdates, because the table compares its
        // row counts with the data source when the update ends. An emptied section keeps its place
        // and title, so the number of sections does not change while only a row is deleted.
        section.erase(it);
        std::erase(contactsSource_, model->buddy());
        table->deleteRowsAtIndexPaths({ip}, UITableViewRowAnimationFade);
        table->endUpdates();
        return;
    }
    std::erase_if(contactsSource_, [&](const auto& b) { return b && b->username() == model->buddy()->username(); });
}

void ContactListViewController::cellLongPressAtIndexPath(const NSIndexPath& ip) {
    const auto model = friendAt(ip);
    if (!model || model->buddy()->username() == loginUsername()) return;
    // The sheet answers later and knows nothing of the row, so the position is kept here until
    // actionSheetClickedButtonAtIndex picks it up.
    currentLongPressIndex_ = ip;
    auto sheet = UIActionSheet::initWithTitle(std::nullopt, selfAs<ContactListViewController>(), appString("cancel"),
                                              appString("friend.block"));
    sheet->setAccessibilityIdentifier("contactBlockSheet");
    if (auto window = UIApplication::sharedApplication()->keyWindow()) sheet->showInView(window);
}

void ContactListViewController::cellImageViewLongPressAtIndexPath(const NSIndexPath& ip) { cellLongPressAtIndexPath(ip); }

void ContactListViewController::actionSheetClickedButtonAtIndex(const Sheet& sheet, long index) {
    const auto ip = currentLongPressIndex_;
    // Cleared before any return, so that neither a cancel nor a second answer can act on an old
    // position.
    currentLongPressIndex_.reset();
    if (!ip || index == sheet->cancelButtonIndex()) return;
    const auto model = friendAt(*ip);
    if (!model) return;
    hideHud(*this);
    showHudInView(*this, view(), appString("wait"));
    std::weak_ptr<ContactListViewController> weak = selfAs<ContactListViewController>();
    // A successful block changes no list here. The row goes when didUpdateBlockedList comes in and
    // reloadDataSource leaves out the blocked names.
    chat()->asyncBlockBuddy(
        model->buddy()->username(), 1,
        [weak](const std::string&, KQChatManager::ErrorPtr error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            if (error) showHint(error->description());
        },
        nullptr);
}

// Fills storeArr_ anew, from the database when it has an account for this store id and otherwise
// by asking the service. The final reload shows the stored account at once, or the empty row while
// a request is running.
void ContactListViewController::requeststoreData() {
    storeArr_.clear();
    const std::string storeId = AppSettings::current()->storeId();
    const auto rows = DatabaseManager::defaultManager()->selectShopUserInfoWithID(storeId);
    if (!rows.empty()) {
        const auto& r = rows.back();
        storeArr_.push_back({r.userId.value_or(""), r.name.value_or(""), r.userIcon.value_or(""), r.storeName.value_or("")});
    } else if (!storeAsked_) {
        storeAsked_ = true;
        std::weak_ptr<ContactListViewController> weak = selfAs<ContactListViewController>();
        session_->clients().chat->isStore(storeId, [weak](api::Result<api::StoreAccount> reply) {
            auto self = weak.lock();
            if (!self) return;
            self->storeAsked_ = false;
            // Only an "ok" reply naming the account is kept: a stored account is never replaced.
            if (!reply.ok()) return;
            const auto& account = reply.value;
            StoreAccountRow row{account.memberName, account.nickname.value_or(""), "", account.storeName.value_or("")};
            // The service gives only the last part of the picture's address, so the server root
            // and folder are put in front. With no avatar the path stays empty instead of naming
            // just the folder.
            if (account.avatar) row.avatarURLPath = AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/" + *account.avatar;
            self->storeArr_.push_back(row);
            self->tableView()->reloadData();
            self->saveStoreAccount(row);
        });
    }
    tableView()->reloadData();
}

// Stores the account so that the next requeststoreData finds it locally and need not ask the
// service. The fields must mirror the reading there: userId carries the user name, and storeID is
// the id the select goes by.
void ContactListViewController::saveStoreAccount(const StoreAccountRow& row) {
    QQCallHistoryModel m;
    m.userId = row.userName;
    m.userIcon = row.avatarURLPath;
    m.name = row.nickname;
    m.isStore = false;  // as the account has always been kept
    m.storeID = AppSettings::current()->storeId();
    m.storeName = row.storeName;
    DatabaseManager::defaultManager()->insertShopUserInfoWithModel(m);
}

void ContactListViewController::addFriendAction() {
    auto nav = navigationController();
    if (!nav) return;
    nav->pushViewController(AddFriendViewController::initWithStyle(session_, UITableViewStylePlain), true);
}

void ContactListViewController::searchBarTextDidBeginEditing(const Bar& bar) { bar->setShowsCancelButton(true, true); }

// Searches contactsSource_ by each buddy's shown name, giving no name for a null entry. The
// results replace the search controller's source on main and its table is reloaded in the same
// block, so rows and data change together.
void ContactListViewController::searchBarTextDidChange(const Bar&, const std::string& searchText) {
    std::weak_ptr<ContactListViewController> weak = selfAs<ContactListViewController>();
    RealtimeSearchUtil::currentUtil().realtimeSearchWithSource<std::shared_ptr<KQBuddy>>(
        contactsSource_, searchText,
        [](const std::shared_ptr<KQBuddy>& b) -> std::optional<std::string> {
            return b ? std::optional(showName(*b)) : std::nullopt;
        },
        [weak](std::vector<std::shared_ptr<KQBuddy>> results) {
            platform::DispatchQueue::main()->async([weak, results = std::move(results)] {
                auto self = weak.lock();
                if (!self) return;
                auto& source = self->searchController_->resultsSource();
                source.clear();
                for (const auto& b : results) source.emplace_back(b);
                if (auto table = self->searchController_->searchResultsTableView()) table->reloadData();
            });
        });
}

void ContactListViewController::searchBarSearchButtonClicked(const Bar& bar) { bar->resignFirstResponder(); }

void ContactListViewController::searchBarCancelButtonClicked(const Bar& bar) {
    bar->setText("");
    // Clearing the text alone does not end a search already begun, so it is stopped explicitly
    // before the keyboard and the cancel button go.
    RealtimeSearchUtil::currentUtil().realtimeSearchStop();
    bar->resignFirstResponder();
    bar->setShowsCancelButton(false, true);
}
