/*
 * Fetches the buddy list through the session's chat manager, turns it into row models and serves
 * them to the table. A header refresh starts the fetch; its completion rebuilds dataArray_ and
 * reloads the table, which then asks for counts and cells. Cell creation and taps both get their
 * model from modelAt, so the data source's override applies equally to what is shown and what is
 * reported. The owner's data source and delegate are held weakly and may be gone at any call.
 */
#include "chatkit/lists/VelkUsersListViewController.h"

#include <algorithm>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "chatkit/lists/VelkUserCell.h"
#include "chatkit/lists/VelkUserModel.h"
#include "api/AppClients.h"
#include "session/AppSession.h"

using namespace ui;

std::shared_ptr<VelkUsersListViewController> VelkUsersListViewController::initWithNibName(
    std::shared_ptr<AppSession> session, const std::string&, const std::string&) {
    return makeController<VelkUsersListViewController>(std::move(session));
}

VelkUsersListViewController::VelkUsersListViewController(std::shared_ptr<AppSession> session)
    : ui::UITableViewController(ui::UITableViewStylePlain), session_(std::move(session)) {}

std::shared_ptr<KQChatManager> VelkUsersListViewController::chatManager() const { return session_->chatManager(); }

// Registration happens here and not in the constructor because shared_from_this needs a shared_ptr
// that already owns the object. Removing first keeps a repeated call from registering the screen
// twice.
void VelkUsersListViewController::initialize() {
    UITableViewController::initialize();
    chatManager()->removeDelegate(this);
    chatManager()->addDelegate(std::dynamic_pointer_cast<KQChatManagerDelegate>(shared_from_this()), nullptr);
}

VelkUsersListViewController::~VelkUsersListViewController() { chatManager()->removeDelegate(this); }

void VelkUsersListViewController::tableViewDidTriggerHeaderRefresh() {
    // The fetch may outlast the screen, so the completion holds it weakly and does nothing once it
    // is gone.
    const std::weak_ptr<VelkUsersListViewController> weakSelf =
        std::static_pointer_cast<VelkUsersListViewController>(shared_from_this());
    chatManager()->asyncFetchBuddyListWithCompletion(
        [weakSelf](const std::optional<KQChatManager::BuddyList>& buddies, std::shared_ptr<KQError> error) {
            const auto self = weakSelf.lock();
            if (!self) return;
            if (!error) {
                // Cleared on success alone. A success without a list counts as an empty one and
                // leaves no rows.
                self->dataArray_.clear();
                // Read once per rebuild, when the reply arrives, so a block made during the fetch
                // is already respected.
                const auto blocked = self->chatManager()->blockedList().value_or(kqchat::Strings{});
                const auto source = self->dataSource();
                const auto list = buddies.value_or(KQChatManager::BuddyList{});
                // Walks backwards: a fetched list A, B, C with B blocked gives the rows C, A.
                for (auto it = list.rbegin(); it != list.rend(); ++it) {
                    const auto& buddy = *it;
                    if (!buddy || std::find(blocked.begin(), blocked.end(), buddy->username()) != blocked.end())
                        continue;
                    // Two levels of empty: nullopt falls back to the kit's model, while an answer
                    // holding null drops the buddy at the check below.
                    const auto answered = source ? source->userListViewControllerModelForBuddy(self, buddy) : std::nullopt;
                    Model model = answered ? *answered : VelkUserModel::initWithBuddy(buddy);
                    if (model) self->dataArray_.push_back(std::move(model));
                }
            }
            // Runs after a failure too, so the refresh is always finished, with the old rows still
            // in place.
            self->tableView()->reloadData();
            self->tableViewDidFinishTriggerHeader(true, true);
        },
        nullptr);
}

void VelkUsersListViewController::tableViewDidFinishTriggerHeader(bool, bool reload) {
    // The refreshing base ends its header animation here; this screen has none yet.
    if (reload) tableView()->setNeedsLayout();
}

long VelkUsersListViewController::tableViewNumberOfRowsInSection(const Table&, long section) {
    if (section == 0) {
        const auto source = dataSource();
        const auto self = std::static_pointer_cast<VelkUsersListViewController>(shared_from_this());
        // A missing source or answer counts as 0, and a negative count such as -1 is raised to 0.
        return std::max(0L, source ? source->numberOfRowInUserListViewController(self).value_or(0) : 0);
    }
    return long(dataArray_.size());
}

VelkUsersListViewController::Model VelkUsersListViewController::modelAt(const NSIndexPath& ip) {
    const auto source = dataSource();
    const auto self = std::static_pointer_cast<VelkUsersListViewController>(shared_from_this());
    // An answer wins even when it holds null; dataArray_ is consulted only on nullopt. There a row
    // outside the array gives null: with 3 models, row 3 has none.
    if (const auto answered = source ? source->userListViewControllerUserModelForIndexPath(self, ip) : std::nullopt)
        return *answered;
    return ip.row >= 0 && std::size_t(ip.row) < dataArray_.size() ? dataArray_[std::size_t(ip.row)] : nullptr;
}

UITableViewDataSource::Cell VelkUsersListViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                      const NSIndexPath& ip) {
    // Section 0's cells are the subclass's.
    const std::string identifier = VelkUserCell::cellIdentifierWithModel(nullptr);
    auto cell = std::dynamic_pointer_cast<VelkUserCell>(table->dequeueReusableCellWithIdentifier(identifier));
    if (!cell) cell = VelkUserCell::initWithStyle(UITableViewCellStyleDefault, identifier);
    // The chat manager and member client go in before the model, so that they are in place when
    // setModel runs.
    cell->setChatManager(chatManager());
    cell->setMemberClient(session_->clients().member);
    if (const Model model = modelAt(ip)) cell->setModel(model);
    return cell;
}

std::optional<double> VelkUsersListViewController::tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath&) {
    return VelkUserCell::cellHeightWithModel(nullptr);
}

void VelkUsersListViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    // Done before the delegate check, so the highlight fades even when nobody listens.
    table->deselectRowAtIndexPath(ip, true);
    const auto d = delegate();
    if (!d) return;
    if (const Model model = modelAt(ip))
        d->userListViewControllerDidSelectUserModel(std::static_pointer_cast<VelkUsersListViewController>(shared_from_this()),
                                                    model);
}
