#include "chat/ApplyViewController.h"

#include <algorithm>
#include <cctype>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "base/AppSettings.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/InvitationManager.h"
#include "chat/UserProfileManager.h"
#include "chatkit/lists/VelkMemberLookup.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/packages/ImageLoader.h"
#include "session/AppSession.h"

using namespace ui;
using platform::Value;

namespace {

constexpr const char* kApplyCellId = "ApplyFriendCell";
// Longest messaging name, group id, group name and request text taken from an event.
constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kMaxTextBytes = 1024;

std::string applyTextOf(const Value& dictionary, const char* key) {
    const auto it = dictionary.find(key);
    return it != dictionary.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A messaging user name as the service forms them: letters, digits and "_.-" only.
bool isMessagingName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '.' || c == '-';
    });
}

std::string lastReasonWord(const std::string& text) {
    const auto end = text.find_last_not_of(' ');
    if (end == std::string::npos) return {};
    const auto start = text.find_last_of(' ', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace

ApplyViewController::ApplyViewController() : UITableViewController(UITableViewStylePlain) {}

std::shared_ptr<ApplyViewController> ApplyViewController::shareController() {
    static const auto controller = makeController<ApplyViewController>();
    return controller;
}

void ApplyViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(appString("title.apply"));
    tableView()->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    tableView()->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView()->setAccessibilityIdentifier("applyTable");
    auto backButton = UIButton::buttonWithType(UIButtonTypeCustom);
    backButton->setFrame(CGRectMake(0, 0, 44, 44));
    backButton->setImage(UIImage::imageNamed("ic_back"), UIControlStateNormal);
    backButton->setImageEdgeInsets(UIEdgeInsetsMake(0, -30, 0, 0));
    backButton->setAccessibilityIdentifier("applyBack");
    backButton->addTarget(selfAs<ApplyViewController>(), &ApplyViewController::backAction, UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithCustomView(backButton));
    loadDataSourceFromLocalDB();
}

void ApplyViewController::viewWillAppear(bool animated) {
    UITableViewController::viewWillAppear(animated);
    loadDataSourceFromLocalDB();
}

std::string ApplyViewController::loginUsername() const {
    return session_ ? velk::lookup::loginUsername(session_->chatManager()) : std::string();
}

std::string ApplyViewController::titleOf(const ApplyEntity& entity) {
    if (entity.applicantNick && !UserProfileManager::isNoValue(*entity.applicantNick)) return *entity.applicantNick;
    if (entity.applicantMember && !entity.applicantMember->empty()) return *entity.applicantMember;
    return entity.applicantUsername.value_or("");
}

bool ApplyViewController::senderMayApply(long style, const std::string& username, const std::string& groupId) const {
    const std::string own = loginUsername();
    if (own.empty() || !isMessagingName(username) || username == own) return false;
    auto chat = session_->chatManager();
    if (const auto blocked = chat->blockedList())
        if (std::find(blocked->begin(), blocked->end(), username) != blocked->end()) return false;
    if (style == ApplyEntity::friendRequest) return true;
    if (groupId.empty() || groupId.size() > kMaxNameBytes) return false;
    if (style == ApplyEntity::groupInvitation) return true;
    // An application to join names a group of ours that we own.
    for (const auto& group : chat->groupList()) {
        if (!group || group->groupId() != groupId) continue;
        const auto owner = group->owner();
        return owner && (*owner == own || owner->rfind(own + "@", 0) == 0);
    }
    return false;
}

bool ApplyViewController::addNewApply(const Value& dictionary) {
    if (!dictionary.is_object() || dictionary.empty()) return false;
    const std::string username = applyTextOf(dictionary, "username");
    if (username.empty()) return false;
    const auto styleIt = dictionary.find("applyStyle");
    if (styleIt == dictionary.end() || !styleIt->is_number_integer()) return false;
    const long style = styleIt->get<long>();
    if (style < ApplyEntity::friendRequest || style > ApplyEntity::joinApplication) return false;
    const std::string groupId = applyTextOf(dictionary, "groupId");
    std::string message = applyTextOf(dictionary, "applyMessage");
    if (message.size() > kMaxTextBytes) message = platform::utf16Prefix(message, kMaxTextBytes);
    if (!senderMayApply(style, username, groupId)) return false;
    const bool carriesGroupName = dictionary.contains("groupname");

    for (auto it = dataSource_.rbegin(); it != dataSource_.rend(); ++it) {
        auto& entry = *it;
        if (entry->styleValue() != style || entry->applicantUsername.value_or("") != username) continue;
        if (style != ApplyEntity::friendRequest && carriesGroupName) break;
        entry->reason = message;
        auto moved = entry;
        dataSource_.erase(std::next(it).base());
        dataSource_.insert(dataSource_.begin(), moved);
        if (isViewLoaded()) tableView()->reloadData();
        return true;
    }

    auto entity = std::make_shared<ApplyEntity>();
    entity->applicantUsername = username;
    entity->style = style;
    entity->reason = message;
    entity->receiverUsername = loginUsername();
    entity->groupId = groupId;
    const std::string groupname = applyTextOf(dictionary, "groupname");
    entity->groupSubject = groupname.size() > kMaxNameBytes ? std::string() : groupname;
    auto& store = InvitationManager::sharedInstance();
    store.removeInvitation(*entity, *entity->receiverUsername);
    store.addInvitation(*entity, *entity->receiverUsername);
    dataSource_.insert(dataSource_.begin(), entity);
    if (isViewLoaded()) tableView()->reloadData();
    return true;
}

void ApplyViewController::loadDataSourceFromLocalDB() {
    dataSource_.clear();
    answering_.clear();
    const std::uint64_t generation = ++generation_;
    waiting_ = 0;
    if (isViewLoaded()) {
        hideHud(*this);
        tableView()->reloadData();
    }
    const std::string own = loginUsername();
    if (own.empty()) return;
    const auto stored = InvitationManager::sharedInstance().applyEmtitiesWithloginUser(own);
    if (!stored || stored->empty()) return;
    waiting_ = stored->size();
    if (isViewLoaded()) showHudInView(*this, view(), "");
    for (const auto& record : *stored) requestProfile(record, generation);
}

void ApplyViewController::requestProfile(const ApplyEntity& stored, std::uint64_t generation) {
    std::weak_ptr<ApplyViewController> weak = selfAs<ApplyViewController>();
    const std::string own = VelkBaseMessageCell::memberNameOf(loginUsername());
    const std::string asked = VelkBaseMessageCell::memberNameOf(stored.applicantUsername.value_or(""));
    session_->clients().member->lookUpMember(
        AppSettings::current()->storeId(), own, asked,
        [weak, stored, generation, asked](const api::Result<api::MemberProfile>& reply) {
            auto self = weak.lock();
            // A reply of a rebuild that a newer one replaced adds nothing.
            if (!self || generation != self->generation_) return;
            if (self->waiting_ > 0 && --self->waiting_ == 0) hideHud(*self);
            if (reply.failure == api::Failure::network || reply.failure == api::Failure::refused) return;
            auto entity = std::make_shared<ApplyEntity>(stored);
            const Value* datas = velk::lookup::okDatas(reply);
            const auto memberName = datas ? velk::lookup::textField(*datas, "member_name") : std::nullopt;
            // Only a reply about the member asked completes the record.
            if (memberName && VelkBaseMessageCell::memberNameOf(*memberName) == asked) {
                const std::string member = VelkBaseMessageCell::memberNameOf(*memberName);
                const auto nick = velk::lookup::textField(*datas, "member_nickname");
                const std::string display = nick && !UserProfileManager::isNoValue(*nick) ? *nick : member;
                entity->applicantMember = member;
                entity->applicantNick = display;
                const auto avatar = velk::lookup::textField(*datas, "member_avatar");
                if (avatar && !UserProfileManager::isNoValue(*avatar))
                    entity->iconImageURL = AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/" + *avatar;
                entity->reason = display + lastReasonWord(stored.reason.value_or(""));
            }
            self->dataSource_.push_back(entity);
            if (self->isViewLoaded()) self->tableView()->reloadData();
        });
}

void ApplyViewController::clear() {
    ++generation_;
    waiting_ = 0;
    dataSource_.clear();
    answering_.clear();
    if (isViewLoaded()) {
        hideHud(*this);
        tableView()->reloadData();
    }
}

void ApplyViewController::backAction() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void ApplyViewController::back() {
    platform::NotificationCenter::defaultCenter().post("setupUntreatedApplyCount");
    backAction();
}

void ApplyViewController::applyCellAddFriendAtIndexPath(const NSIndexPath& indexPath) { answerAtIndexPath(indexPath, true); }

void ApplyViewController::applyCellRefuseFriendAtIndexPath(const NSIndexPath& indexPath) { answerAtIndexPath(indexPath, false); }

void ApplyViewController::answerAtIndexPath(const NSIndexPath& indexPath, bool accept) {
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size() || !session_) return;
    auto entity = dataSource_[std::size_t(indexPath.row)];
    if (!answering_.insert(entity.get()).second) return;
    showHudInView(*this, view(), appString("sendingApply"));
    std::weak_ptr<ApplyViewController> weak = selfAs<ApplyViewController>();
    auto chat = session_->chatManager();
    const ApplyEntity e = *entity;
    platform::DispatchQueue::global()->async([weak, chat, entity, e, accept] {
        KQChatManager::ErrorPtr error;
        const long style = e.styleValue();
        if (style == ApplyEntity::friendRequest) {
            if (accept)
                chat->acceptBuddyRequest(answerName(e), &error);
            else
                chat->rejectBuddyRequest(answerName(e), kRefuseReason, &error);
        } else if (style == ApplyEntity::joinApplication) {
            if (accept)
                chat->acceptApplyJoinGroup(e.groupId.value_or(""), e.groupSubject.value_or(""), answerName(e), &error);
            else
                chat->rejectApplyJoinGroup(e.groupId.value_or(""), e.groupSubject.value_or(""), answerName(e), "");
        }
        platform::DispatchQueue::main()->async([weak, entity, style, accept, failed = error != nullptr] {
            auto self = weak.lock();
            if (!self) return;
            if (accept && style == ApplyEntity::friendRequest)
                platform::NotificationCenter::defaultCenter().post("newFriend", self);
            self->answered(entity, failed, appString(accept ? "acceptFail" : "rejectFail"));
        });
    });
}

void ApplyViewController::answered(const std::shared_ptr<ApplyEntity>& entity, bool failed, const std::string& failText) {
    answering_.erase(entity.get());
    hideHud(*this);
    if (failed) {
        showHint(failText);
        return;
    }
    // A rebuild since may have replaced the entry: the store is still answered for.
    std::erase(dataSource_, entity);
    InvitationManager::sharedInstance().removeInvitation(*entity, loginUsername());
    tableView()->reloadData();
}

long ApplyViewController::tableViewNumberOfRowsInSection(const Table&, long) { return long(dataSource_.size()); }

std::shared_ptr<UITableViewCell> ApplyViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                   const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<ApplyFriendCell>(table->dequeueReusableCellWithIdentifier(kApplyCellId));
    if (!cell) cell = makeCell<ApplyFriendCell>(UITableViewCellStyleDefault, kApplyCellId);
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    cell->delegate = selfAs<ApplyViewController>();
    cell->indexPath = indexPath;
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return cell;
    const auto& entity = *dataSource_[std::size_t(indexPath.row)];
    if (entity.styleValue() == ApplyEntity::friendRequest) {
        cell->titleLabel()->setText(titleOf(entity));
        ImageLoader::setImageWithURL(cell->headerImageView(), entity.iconImageURL.value_or(""), UIImage::imageNamed("user"));
    } else {
        cell->titleLabel()->setText(appString("title.groupApply"));
        ImageLoader::cancelCurrentImageLoad(cell->headerImageView());
        cell->headerImageView()->setImage(UIImage::imageNamed("groupPrivateHeader"));
    }
    cell->contentLabel()->setText(entity.reason.value_or(""));
    cell->setNeedsLayout();
    return cell;
}

std::optional<double> ApplyViewController::tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath& indexPath) {
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return 60;
    return ApplyFriendCell::heightWithContent(dataSource_[std::size_t(indexPath.row)]->reason);
}

void ApplyViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
}
