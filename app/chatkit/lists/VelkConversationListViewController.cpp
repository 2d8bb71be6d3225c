/*
 * Shows the stored conversations as a table, newest first, and keeps it current. A refresh loads
 * the conversations from the chat manager, sorts them and rebuilds dataArray_, by whose index
 * cells, taps and deletes are then answered. Refreshes come when the view appears and on two chat
 * events, which the screen listens to only from appearing to disappearing. A data source may
 * supply the model, title or time of a row, and a delegate is told of taps.
 */
#include "chatkit/lists/VelkConversationListViewController.h"

#include <algorithm>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "chatkit/input/VelkConvertToCommonEmoticonsHelper.h"
#include "chatkit/lists/VelkConversationCell.h"
#include "chatkit/lists/VelkConversationModel.h"
#include "platform/foundation/Bundle.h"
#include "platform/i18n/DateFormatter.h"
#include "base/UIViewController+HUD.h"
#include "api/AppClients.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

constexpr std::int64_t kSecondsBound = 140000000000;

std::string conversationText(const char* key) {
    return platform::Bundle::mainBundle()->localizedStringForKey(key, "", "");
}

std::int64_t latestTimeOf(const std::shared_ptr<KQConversation>& conversation) {
    const auto latest = conversation ? conversation->latestMessage() : nullptr;
    // A conversation without messages gets 0 and so sorts below those with a positive time.
    return latest ? latest->timestamp() : 0;
}

}  // namespace

std::shared_ptr<VelkConversationListViewController> VelkConversationListViewController::init(
    std::shared_ptr<AppSession> session) {
    return makeController<VelkConversationListViewController>(std::move(session));
}

VelkConversationListViewController::VelkConversationListViewController(std::shared_ptr<AppSession> session)
    : ui::UITableViewController(ui::UITableViewStylePlain), session_(std::move(session)) {}

std::shared_ptr<KQChatManager> VelkConversationListViewController::chatManager() const {
    // Read from the session on each call rather than kept here. The session is used unchecked, so
    // init must be given a real one.
    return session_->chatManager();
}

// Covers a controller destroyed without viewWillDisappear. It passes the raw pointer because
// shared_from_this no longer works during destruction.
VelkConversationListViewController::~VelkConversationListViewController() { chatManager()->removeDelegate(this); }

void VelkConversationListViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    // The height does not depend on the model, so a null one will do.
    tableView()->setRowHeight(VelkConversationCell::cellHeightWithModel(nullptr));
}

void VelkConversationListViewController::viewWillAppear(bool animated) {
    UITableViewController::viewWillAppear(animated);
    // A full reload on each appearance picks up changes made while the screen was not listening.
    tableViewDidTriggerHeaderRefresh();
    registerNotifications();
}

void VelkConversationListViewController::viewWillDisappear(bool animated) {
    unregisterNotifications();
    UITableViewController::viewWillDisappear(animated);
}

void VelkConversationListViewController::registerNotifications() {
    // Removing first keeps the screen registered once when viewWillAppear runs twice without a
    // disappearance between; otherwise one event could reload the table twice.
    unregisterNotifications();
    chatManager()->addDelegate(std::dynamic_pointer_cast<KQChatManagerDelegate>(shared_from_this()), nullptr);
}

void VelkConversationListViewController::unregisterNotifications() { chatManager()->removeDelegate(this); }

// Names the two events this screen handles. Both handlers do the same full reload, and the group
// list handler ignores its arguments.
bool VelkConversationListViewController::respondsTo(std::string_view event) const {
    return event == kDidUnreadMessagesCountChanged || event == kDidUpdateGroupList;
}

void VelkConversationListViewController::didUnreadMessagesCountChanged() { tableViewDidTriggerHeaderRefresh(); }

void VelkConversationListViewController::didUpdateGroupList(const kqchat::Groups&, kqchat::Error) {
    tableViewDidTriggerHeaderRefresh();
}

void VelkConversationListViewController::tableViewDidTriggerHeaderRefresh() {
    // No result from the database is treated as an empty list, which clears the table.
    reloadWithConversations(chatManager()->loadAllConversationsFromDatabaseWithAppend2Chat(false).value_or(
        KQChatManager::ConversationList{}));
}

void VelkConversationListViewController::reloadWithConversations(std::vector<std::shared_ptr<KQConversation>> conversations) {
    // Newest first; equal times keep the order the database gave.
    std::vector<std::pair<std::int64_t, std::shared_ptr<KQConversation>>> timed;
    timed.reserve(conversations.size());
    // The times are read once up front, so the sort compares fixed values even if a message
    // arrives meanwhile. Using the conversation and moving it in one call is fine: std::move is
    // only a cast, and the pointer is taken after latestTimeOf has returned.
    for (auto& conversation : conversations) timed.emplace_back(latestTimeOf(conversation), std::move(conversation));
    // Times 5, 9, 5 come out as 9, then the first 5, then the second 5.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    const auto self = std::static_pointer_cast<VelkConversationListViewController>(shared_from_this());
    const auto source = dataSource();
    dataArray_.clear();
    dataArray_.reserve(timed.size());
    for (const auto& [time, conversation] : timed) {
        // The answer has two levels. An empty optional, or no data source, means that the standard
        // model is built. A filled optional is taken as it is, and if it holds a null model the
        // conversation is left out of the list.
        const auto answered = source ? source->conversationListViewControllerModelForConversation(self, conversation)
                                     : std::nullopt;
        Model model = answered ? *answered : VelkConversationModel::initWithConversation(conversation);
        if (model) dataArray_.push_back(std::move(model));
    }
    tableView()->reloadData();
    tableViewDidFinishTriggerHeader(true, true);
}

void VelkConversationListViewController::tableViewDidFinishTriggerHeader(bool, bool reload) {
    // The refreshing base ends its header animation here; this screen has none yet.
    if (reload) tableView()->setNeedsLayout();
}

UITableViewDataSource::Cell VelkConversationListViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    // A row outside the array gives a null model instead of an invalid read, and the cell is then
    // returned without detail or time being set.
    const Model model = indexPath.row >= 0 && std::size_t(indexPath.row) < dataArray_.size()
                            ? dataArray_[std::size_t(indexPath.row)]
                            : nullptr;
    const std::string identifier = VelkConversationCell::cellIdentifierWithModel(model);
    // The cast gives null both when nothing can be reused and when the reused cell is of another
    // type; either way a new cell is made.
    auto cell = std::dynamic_pointer_cast<VelkConversationCell>(table->dequeueReusableCellWithIdentifier(identifier));
    if (!cell) cell = VelkConversationCell::initWithStyle(UITableViewCellStyleDefault, identifier);
    // The chat manager and member client must be set before setModel, which may start a look-up at
    // once and needs both for it.
    cell->setChatManager(chatManager());
    cell->setMemberClient(session_->clients().member);
    cell->setModel(model);
    if (!model) return cell;
    const auto self = std::static_pointer_cast<VelkConversationListViewController>(shared_from_this());
    const auto source = dataSource();
    const auto title = source ? source->conversationListViewControllerLatestMessageTitleForConversationModel(self, model)
                              : std::nullopt;
    // A data source's text wins even when it is an empty string; only an empty optional falls back
    // to the text built here.
    cell->detailLabel->setText(title ? *title : _latestMessageTitleForConversationModel(model));
    const auto time = source ? source->conversationListViewControllerLatestMessageTimeForConversationModel(self, model)
                             : std::nullopt;
    cell->timeLabel->setText(time ? *time : _latestMessageTimeForConversationModel(model));
    return cell;
}

std::optional<double> VelkConversationListViewController::tableViewHeightForRowAtIndexPath(const Table&,
                                                                                           const NSIndexPath& ip) {
    const Model model = ip.row >= 0 && std::size_t(ip.row) < dataArray_.size() ? dataArray_[std::size_t(ip.row)] : nullptr;
    return VelkConversationCell::cellHeightWithModel(model);
}

void VelkConversationListViewController::tableViewCommitEditingStyleForRowAtIndexPath(const Table& table,
                                                                                      UITableViewCellEditingStyle style,
                                                                                      const NSIndexPath& ip) {
    if (style != UITableViewCellEditingStyleDelete || ip.row < 0 || std::size_t(ip.row) >= dataArray_.size()) return;
    // The model is kept by shared pointer because removing the conversation may reload dataArray_,
    // after which the index could point at another row.
    const Model model = dataArray_[std::size_t(ip.row)];
    const auto conversation = model ? model->conversation() : nullptr;
    const bool removed =
        conversation && chatManager()->removeConversationByChatter(conversation->chatter(), true, true);
    if (!removed) {
        // The conversation is still stored: its row stays.
        showHint(platform::Bundle::mainBundle()->localizedStringForKey("conversation.deleteFailed", "Delete failed", ""));
        return;
    }
    // The chat manager's unread-count event may have reloaded the rows already.
    const auto at = std::find(dataArray_.begin(), dataArray_.end(), model);
    if (at == dataArray_.end()) return;
    const NSIndexPath row{0, long(at - dataArray_.begin())};
    // The array shrinks before the table is told, since the table expects the row count to match
    // the deletion: 5 rows less 1 must be reported as 4.
    dataArray_.erase(at);
    table->deleteRowsAtIndexPaths({row}, UITableViewRowAnimationFade);
}

void VelkConversationListViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    // The highlight is cleared before the range check, so a stale row does not stay selected.
    table->deselectRowAtIndexPath(ip, true);
    if (ip.row < 0 || std::size_t(ip.row) >= dataArray_.size()) return;
    const Model model = dataArray_[std::size_t(ip.row)];
    // The delegate is optional; without one a tap only clears the highlight.
    if (auto d = delegate())
        d->conversationListViewControllerDidSelectConversationModel(
            std::static_pointer_cast<VelkConversationListViewController>(shared_from_this()), model);
}

std::string VelkConversationListViewController::_latestMessageTitleForConversationModel(const Model& model) {
    const auto conversation = model ? model->conversation() : nullptr;
    const auto latest = conversation ? conversation->latestMessage() : nullptr;
    if (!latest) return {};
    const auto bodies = latest->messageBodies();
    // Only the last body of the message is described, and a message without one gives an empty
    // text.
    if (bodies.empty() || !bodies.back()) return {};
    const auto& body = bodies.back();
    switch (body->messageBodyType()) {
        case KQMessageBodyTypeText: {
            const auto text = std::dynamic_pointer_cast<KQTextMessageBody>(body);
            // Emoticon codes are converted for display. A body that is marked as text but is of
            // another class is passed on as no text.
            return VelkConvertToCommonEmoticonsHelper::convertToSystemEmoticons(text ? text->text() : std::nullopt);
        }
        case KQMessageBodyTypeImage: return conversationText("message.image1");
        case KQMessageBodyTypeVideo: return conversationText("message.video1");
        case KQMessageBodyTypeLocation: return conversationText("message.location1");
        case KQMessageBodyTypeVoice: return conversationText("message.voice1");
        case KQMessageBodyTypeFile: return conversationText("message.file1");
        default: return {};
    }
}

// Accepts times in seconds or milliseconds and returns seconds. A value above the bound is divided
// by 1000, so 1700000000000 becomes 1700000000, while 1700000000 is returned unchanged. A value
// equal to the bound is also left alone.
double VelkConversationListViewController::secondsOfMessageTime(std::int64_t timestamp) {
    return timestamp > kSecondsBound ? double(timestamp) / 1000 : double(timestamp);
}

std::string VelkConversationListViewController::_latestMessageTimeForConversationModel(const Model& model) {
    const auto conversation = model ? model->conversation() : nullptr;
    const auto latest = conversation ? conversation->latestMessage() : nullptr;
    // No latest message means an empty label rather than a date made from 0.
    if (!latest) return {};
    platform::DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd");
    return formatter.stringFromDate(platform::Date(secondsOfMessageTime(latest->timestamp())));
}
