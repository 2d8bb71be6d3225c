/*
 * Supplies the conversation list with names, avatars, previews and times, and stacks a network
 * notice and a search bar in the table's header. The screen acts as delegate and data source of
 * its own base class, which asks it for a model per conversation; robots, the profile cache and
 * group data provide the names. A tap in the list or in the search results ends in openChat.
 * Searches are numbered and come back on the main queue, so a late one can be told from the
 * newest. Connection changes set networkShown_ and leave the rest to layoutHeader.
 */
#include "chat/ConversationListController.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "api/AppClients.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/ChatViewController.h"
#include "chat/RealtimeSearchUtil.h"
#include "chat/RobotChatViewController.h"
#include "chat/RobotManager.h"
#include "chat/UserProfileManager.h"
#include "chatkit/input/VelkEmotionEscape.h"
#include "chatkit/lists/KQSearchBar.h"
#include "chatkit/lists/KQSearchDisplayController.h"
#include "chatkit/lists/VelkConversationCell.h"
#include "chatkit/lists/VelkConversationModel.h"
#include "chatkit/util/NSDate+Category.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

std::shared_ptr<UIImage> listGroupHeader(bool isPublic) {
    return UIImage::imageNamed(isPublic ? "groupPublicHeader" : "groupPrivateHeader");
}

// Reads a stored flag that may be a boolean or a number: true and 1 count as set, 0 does not, and
// neither does a value of another type, such as the string "1".
bool listTruthy(const platform::Value& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    return false;
}

}  // namespace

ConversationListController::ConversationListController(std::shared_ptr<AppSession> session)
    : VelkConversationListViewController(std::move(session)) {}

// The order matters. Conversations are loaded before the refresh that lists them, and the search
// bar is created before layoutHeader, which places it only if it exists.
void ConversationListController::viewDidLoad() {
    VelkConversationListViewController::viewDidLoad();
    auto chat = session()->chatManager();
    // The in-memory table the unread badges count.
    chat->loadAllConversationsFromDatabaseWithAppend2Chat(true);
    auto self = std::dynamic_pointer_cast<ConversationListController>(shared_from_this());
    // Set before the refresh below, so that the base class already has this screen to ask for
    // models, previews and times.
    setDelegate(self);
    setDataSource(self);
    tableViewDidTriggerHeaderRefresh();
    tableView()->setFrame(CGRectMake(0, 0, view()->bounds().size.width, view()->bounds().size.height));
    networkStateView();
    setupSearchController();
    layoutHeader();
    // Clears out conversations with nothing to show, once the list and header are set up.
    removeEmptyConversationsFromDB();
}

void ConversationListController::setupSearchController() {
    auto self = std::dynamic_pointer_cast<ConversationListController>(shared_from_this());
    searchBar_ = KQSearchBar::initWithFrame(CGRectMake(0, 0, view()->bounds().size.width, 44));
    searchBar_->setPlaceholder(appString("search"));
    searchBar_->setBackgroundColor(UIColor::colorWithRed(0.747, 0.756, 0.751, 1));
    searchBar_->setAccessibilityIdentifier("conversationSearchBar");
    if (auto field = searchBar_->searchField()) field->setAccessibilityIdentifier("conversationSearch");
    searchController_ = KQSearchDisplayController::initWithSearchBar(searchBar_, self);
    searchController_->setDelegate(std::static_pointer_cast<UISearchDisplayDelegate>(self));
    // The search display hears the bar first, then the screen.
    searchBar_->setOwner(searchController_);
    searchBar_->setDelegate(std::static_pointer_cast<UISearchBarDelegate>(self));
    // The closures are kept by searchController_, which this screen owns; a strong capture would
    // keep both alive for good.
    std::weak_ptr<ConversationListController> weak = self;
    // Null when the screen is gone or the row is past the end of the results. This any_cast throws
    // on a different type, so resultsSource() must hold nothing but Model values, as applyResults
    // stores them.
    auto resultAt = [weak](const NSIndexPath& ip) -> Model {
        auto s = weak.lock();
        if (!s) return nullptr;
        const auto& results = s->searchController_->resultsSource();
        if (ip.row < 0 || std::size_t(ip.row) >= results.size()) return nullptr;
        return std::any_cast<Model>(results[std::size_t(ip.row)]);
    };
    searchController_->setCellForRowAtIndexPathCompletion(
        [weak, resultAt](const std::shared_ptr<UITableView>& table, const NSIndexPath& ip) -> std::shared_ptr<UITableViewCell> {
            const auto model = resultAt(ip);
            const std::string identifier = VelkConversationCell::cellIdentifierWithModel(model);
            auto cell = std::dynamic_pointer_cast<VelkConversationCell>(table->dequeueReusableCellWithIdentifier(identifier));
            if (!cell) cell = VelkConversationCell::initWithStyle(UITableViewCellStyleDefault, identifier);
            auto s = weak.lock();
            // A cell must be returned in any case, so without a screen or a model it goes back
            // unfilled.
            if (!s || !model) return cell;
            // The chat manager and member client are handed over first, so the cell has them by
            // the time it gets its model.
            cell->setChatManager(s->session()->chatManager());
            cell->setMemberClient(s->session()->clients().member);
            cell->setModel(model);
            const auto screen = std::static_pointer_cast<VelkConversationListViewController>(s);
            // Preview and time come from the same methods that serve the main list, so a
            // conversation reads alike in both. A missing value is written as empty text and not
            // skipped, because a reused cell may still hold another row's.
            const auto preview = s->conversationListViewControllerLatestMessageTitleForConversationModel(screen, model);
            cell->detailLabel->setAttributedText(VelkEmotionEscape::attStringFromTextForChatting(preview.value_or("")));
            cell->timeLabel->setText(
                s->conversationListViewControllerLatestMessageTimeForConversationModel(screen, model).value_or(""));
            return cell;
        });
    searchController_->setHeightForRowAtIndexPathCompletion(
        [resultAt](const auto&, const NSIndexPath& ip) { return VelkConversationCell::cellHeightWithModel(resultAt(ip)); });
    // Ends the bar's editing before the push, so the keyboard does not stay up over the chat. The
    // title comes from showName, which works from the conversation alone.
    searchController_->setDidSelectRowAtIndexPathCompletion(
        [weak, resultAt](const std::shared_ptr<UITableView>& table, const NSIndexPath& ip) {
            table->deselectRowAtIndexPath(ip, true);
            auto s = weak.lock();
            const auto model = resultAt(ip);
            const auto conversation = model ? model->conversation() : nullptr;
            if (!s || !conversation) return;
            s->searchBar_->endEditing(true);
            s->openChat(conversation, showName(*conversation));
        });
    if (auto results = searchController_->searchResultsTableView()) {
        results->setSeparatorStyle(UITableViewCellSeparatorStyleSingleLine);
        // An empty footer view stops a plain UIKit table from drawing separators below its last
        // row.
        results->setTableFooterView(UIView::initWithFrame(CGRectZero));
        results->setAccessibilityIdentifier("conversationResults");
    }
}

// The one place that stacks the header, called again whenever the notice comes or goes or a search
// ends. With the notice shown it takes 0 to 44, the search bar 44 to 88, and the header is 88
// high; without it the bar moves to 0 and the header shrinks to 44.
void ConversationListController::layoutHeader() {
    const double w = tableView()->frame().size.width;
    if (!headerView_) {
        headerView_ = UIView::initWithFrame(CGRectMake(0, 0, w, 44));
        headerView_->setAccessibilityIdentifier("conversationListHeader");
    }
    const double top = networkShown_ ? 44 : 0;
    if (networkShown_) {
        networkStateView()->setFrame(CGRectMake(0, 0, w, 44));
        if (networkStateView()->superview() != headerView_) headerView_->addSubview(networkStateView());
    } else if (networkStateView_) {
        networkStateView_->removeFromSuperview();
    }
    if (searchBar_) {
        searchBar_->setFrame(CGRectMake(0, top, w, 44));
        // Adds the bar only when it sits elsewhere, which also brings it back if a search has
        // moved it out of the header.
        if (searchBar_->superview() != headerView_) headerView_->addSubview(searchBar_);
    }
    headerView_->setFrame(CGRectMake(0, 0, w, top + 44));
    // Set again so the table lays its rows out under the header's new height.
    tableView()->setTableHeaderView(nullptr);
    tableView()->setTableHeaderView(headerView_);
}

void ConversationListController::searchBarTextDidBeginEditing(const Bar& bar) { bar->setShowsCancelButton(true, true); }

// Matches the text against the titles in dataArray(), so a conversation is found by the name its
// row shows; a null model offers no text to match. The weak capture lets the screen go while a
// search is still running, and the results hop to the main queue because they end in a table
// reload.
void ConversationListController::searchBarTextDidChange(const Bar&, const std::string& searchText) {
    const auto generation = ++searchGeneration_;
    std::weak_ptr<ConversationListController> weak = std::dynamic_pointer_cast<ConversationListController>(shared_from_this());
    RealtimeSearchUtil::currentUtil().realtimeSearchWithSource<Model>(
        dataArray(), searchText, [](const Model& m) { return m ? std::optional<std::string>(m->title()) : std::nullopt; },
        [weak, generation](std::vector<Model> results) {
            platform::DispatchQueue::main()->async([weak, generation, results = std::move(results)]() mutable {
                if (auto self = weak.lock()) self->applyResults(generation, std::move(results));
            });
        });
}

// Typing "a" and then "an" starts searches 1 and 2. If 2 returns first, 1 is below
// appliedGeneration_ and is dropped; if they return in order, both are shown in turn.
void ConversationListController::applyResults(std::uint64_t generation, std::vector<Model> results) {
    // An older search's results never replace a newer one's.
    if (generation < appliedGeneration_) return;
    appliedGeneration_ = generation;
    auto& source = searchController_->resultsSource();
    source.clear();
    for (auto& m : results) source.emplace_back(std::move(m));
    searchController_->searchResultsTableView()->reloadData();
}

void ConversationListController::searchBarSearchButtonClicked(const Bar& bar) { bar->resignFirstResponder(); }

void ConversationListController::searchBarCancelButtonClicked(const Bar& bar) {
    bar->setText("");
    RealtimeSearchUtil::currentUtil().realtimeSearchStop();
    bar->resignFirstResponder();
    bar->setShowsCancelButton(false, true);
}

// Lays the header out again, so the search bar is back in its place under the notice.
void ConversationListController::searchDisplayControllerDidEndSearch(const Controller&) { layoutHeader(); }

// Picks conversations without a latest message, and chat rooms whether they have one or not: an
// empty one-to-one chat and a room with five messages both go, a group with one message stays. The
// names are gathered first and removed in a single call, so the list is not changed while it is
// being walked.
void ConversationListController::removeEmptyConversationsFromDB() {
    std::vector<std::string> chatters;
    for (const auto& conversation : session()->chatManager()->conversations()) {
        if (!conversation) continue;
        if (!conversation->latestMessage() || conversation->conversationType() == KQConversationTypeChatRoom)
            chatters.push_back(conversation->chatter());
    }
    if (!chatters.empty()) session()->chatManager()->removeConversationsByChatters(chatters, true, false);
}

void ConversationListController::refreshDataSource() {
    tableViewDidTriggerHeaderRefresh();
    hideHud(*this);
}

void ConversationListController::isConnect(bool connected) {
    networkShown_ = !connected;
    layoutHeader();
}

// Only a state of 1 brings up the notice; any other value hides it.
void ConversationListController::networkChanged(std::int64_t connectionState) {
    networkShown_ = connectionState == 1;
    layoutHeader();
}

// Built on first use and kept, so later calls return the same view. The width is the table's at
// that moment; layoutHeader sets the view's frame anew each time it shows it. In a table 320 wide
// the label starts at 35 and is 270 wide, which leaves 15 points on the right.
const std::shared_ptr<UIView>& ConversationListController::networkStateView() {
    if (networkStateView_) return networkStateView_;
    const double w = tableView()->frame().size.width;
    auto header = UIView::initWithFrame(CGRectMake(0, 0, w, 44));
    header->setBackgroundColor(UIColor::colorWithRed(1.0, 0.780, 0.780, 0.5));
    auto image = UIImageView::initWithFrame(CGRectMake(10, (44 - 20) / 2.0, 20, 20));
    image->setImage(UIImage::imageNamed("VelkUIResource.bundle/messageSendFail"));
    header->addSubview(image);
    const double x = 10 + 20 + 5;
    auto label = UILabel::initWithFrame(CGRectMake(x, 0, w - x - 15, 44));
    label->setFont(UIFont::systemFontOfSize(15));
    label->setTextColor(UIColor::grayColor());
    label->setBackgroundColor(UIColor::clearColor());
    label->setText(appString("network.disconnection"));
    header->addSubview(label);
    networkStateView_ = header;
    return networkStateView_;
}

// Chooses title and avatar by the kind of conversation. A null conversation gives back the bare
// model. Robots, groups and the remaining types are marked as named by the owner; a person is not,
// even when the profile cache supplies a name.
std::optional<ConversationListController::Model> ConversationListController::conversationListViewControllerModelForConversation(
    const Screen&, const std::shared_ptr<KQConversation>& conversation) {
    auto model = VelkConversationModel::initWithConversation(conversation);
    if (!conversation) return Model(model);
    const std::string chatter = conversation->chatter();
    switch (conversation->conversationType()) {
        case KQConversationTypeChat: {
            auto& robots = RobotManager::sharedInstance();
            // Robots are tested before the profile cache, so a robot's nickname wins over a
            // profile stored under the same user name. With neither, the model keeps the title it
            // was created with.
            if (robots.isRobotWithUsername(chatter)) {
                model->setTitle(robots.getRobotNickWithUsername(chatter));
                model->setNamedByOwner(true);
            } else if (auto profile = UserProfileManager::sharedInstance().getUserProfileByUsername(chatter)) {
                model->setTitle(profile->nickname.empty() ? profile->username : profile->nickname);
                model->setAvatarURLPath(profile->imageUrl);
            }
            break;
        }
        case KQConversationTypeGroupChat: {
            // Groups are never members: the row shows what is known here.
            model->setNamedByOwner(true);
            // A missing ext, or one that is not an object, becomes an empty object, so the key
            // lookups and writes below work on it.
            platform::Value ext = conversation->ext().value_or(platform::Value::object());
            if (!ext.is_object()) ext = platform::Value::object();
            // Stored data counts as complete only with a subject that is a string and a public
            // flag; with either missing, the live group has to supply the row.
            const bool complete = ext.contains(kGroupSubjectKey) && ext[kGroupSubjectKey].is_string() &&
                                  ext.contains(kIsPublicKey);
            std::shared_ptr<KQGroup> group;
            for (const auto& g : session()->chatManager()->groupList())
                if (g && g->groupId() == chatter) {
                    group = g;
                    break;
                }
            // A group without a subject keeps what is stored.
            const auto subject = group ? group->groupSubject() : std::nullopt;
            // Without a group in the list there is nothing to add, and the model stays as created.
            // A group without a subject shows its id and nothing is stored, so a later pass tries
            // again. A known subject is written to ext, which lets the row keep its name even when
            // the group is absent from the list later.
            if (!complete) {
                if (!group) break;
                model->setTitle(subject.value_or(chatter));
                model->setAvatarImage(listGroupHeader(group->isPublic()));
                if (subject) {
                    ext[kGroupSubjectKey] = *subject;
                    ext[kIsPublicKey] = group->isPublic();
                    conversation->setExt(ext);
                }
                break;
            }
            // Follows a renamed group: with "Trip" stored and "Trip 2" live, ext is rewritten and
            // the title below reads "Trip 2". A subject exists only when a group was found, so
            // group can be dereferenced here.
            if (subject && *subject != ext[kGroupSubjectKey].get<std::string>()) {
                ext[kGroupSubjectKey] = *subject;
                ext[kIsPublicKey] = group->isPublic();
                conversation->setExt(ext);
            }
            model->setTitle(ext[kGroupSubjectKey].get<std::string>());
            model->setAvatarImage(listGroupHeader(listTruthy(ext[kIsPublicKey])));
            break;
        }
        default: model->setNamedByOwner(true); break;
    }
    return Model(model);
}

std::optional<std::string> ConversationListController::conversationListViewControllerLatestMessageTitleForConversationModel(
    const Screen&, const Model& model) {
    return _latestMessageTitleForConversationModel(model);
}

// A conversation without a message answers with an empty string, not with no value, so its time
// reads as blank.
std::optional<std::string> ConversationListController::conversationListViewControllerLatestMessageTimeForConversationModel(
    const Screen&, const Model& model) {
    const auto conversation = model ? model->conversation() : nullptr;
    const auto latest = conversation ? conversation->latestMessage() : nullptr;
    if (!latest) return std::string();
    return chatkit::formattedTimeFromTimeInterval(latest->timestamp());
}

// Asks RobotManager again for a robot's current nickname; other conversations keep the title shown
// in the row.
void ConversationListController::conversationListViewControllerDidSelectConversationModel(
    const std::shared_ptr<VelkConversationListViewController>&, const Model& model) {
    const auto conversation = model ? model->conversation() : nullptr;
    if (!conversation) return;
    auto& robots = RobotManager::sharedInstance();
    const bool robot = conversation->conversationType() == KQConversationTypeChat &&
                       robots.isRobotWithUsername(conversation->chatter());
    openChat(conversation, robot ? robots.getRobotNickWithUsername(conversation->chatter()) : model->title());
}

// The common way into a chat from the list and the search results. It does nothing without a
// conversation or a navigation controller, and pushes nothing if no chat screen could be made.
void ConversationListController::openChat(const std::shared_ptr<KQConversation>& conversation, const std::string& title) {
    auto nav = navigationController();
    if (!conversation || !nav) return;
    const std::string chatter = conversation->chatter();
    const auto type = std::int64_t(conversation->conversationType());
    std::shared_ptr<ChatViewController> chat;
    // The type is tested along with the name, so a group whose id happens to equal a robot's user
    // name still opens the ordinary chat screen.
    if (type == KQConversationTypeChat && RobotManager::sharedInstance().isRobotWithUsername(chatter))
        chat = RobotChatViewController::make(session(), chatter, type);
    else
        chat = ChatViewController::make(session(), chatter, type);
    if (!chat) return;
    chat->setTitle(title);
    nav->pushViewController(chat, true);
}

// Adds the offline-messages event to those the base class answers for. Another event handled in
// this class would need its name here too.
bool ConversationListController::respondsTo(std::string_view event) const {
    return event == kDidReceiveOfflineMessages || VelkConversationListViewController::respondsTo(event);
}

// The messages themselves are not read; the whole list is refreshed, since they may touch any
// number of conversations.
void ConversationListController::didReceiveOfflineMessages(const std::vector<std::shared_ptr<KQMessage>>&) {
    refreshDataSource();
}

// Names a conversation without a model or the group list. A group shows the subject stored in its
// ext, the one conversationListViewControllerModelForConversation writes there, and falls back to
// its id when there is none or it is not a string. Robots again come before the profile cache, and
// the remaining types show their id.
std::string ConversationListController::showName(const KQConversation& conversation) {
    const std::string chatter = conversation.chatter();
    switch (conversation.conversationType()) {
        case KQConversationTypeChat: {
            auto& robots = RobotManager::sharedInstance();
            if (robots.isRobotWithUsername(chatter)) return robots.getRobotNickWithUsername(chatter);
            return UserProfileManager::sharedInstance().getNickNameWithUsername(chatter);
        }
        case KQConversationTypeGroupChat: {
            const auto ext = conversation.ext();
            if (ext && ext->is_object() && ext->contains(kGroupSubjectKey) && (*ext)[kGroupSubjectKey].is_string())
                return (*ext)[kGroupSubjectKey].get<std::string>();
            return chatter;
        }
        default: return chatter;
    }
}
