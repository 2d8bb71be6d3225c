/*
 * Draws a buddy row from cached data and asks the app server when the cache has nothing. setModel
 * stores the model and looks for a cache row; without one it starts a look-up, whose reply
 * dealDataWithObject checks, writes to the model and the cache, and draws if the cell still holds
 * that model. The chat manager and the member client have to be set before setModel, since the
 * look-up starts inside it.
 */
#include "chatkit/lists/VelkUserCell.h"

#include <utility>

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "chatkit/lists/VelkMemberLookup.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "chatkit/messages/VelkImageView.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILongPressGestureRecognizer.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/packages/ImageLoader.h"
#include "base/AppSettings.h"
#include "session/DatabaseManager.h"

using namespace ui;

namespace {

constexpr const char* kUserCellIdentifier = "VelkUserCell";
constexpr double kUserCellHeight = 50, kUserCellMargin = 10;
constexpr const char* kUserNullText = "<null>";

std::shared_ptr<NSLayoutConstraint> userEq(const std::shared_ptr<UIView>& a, NSLayoutAttribute aa,
                                       const std::shared_ptr<UIView>& b, NSLayoutAttribute ba, double constant = 0) {
    return NSLayoutConstraint::constraintWithItem(a, aa, NSLayoutRelationEqual, b, ba, 1, constant);
}

}  // namespace

std::shared_ptr<VelkUserCell> VelkUserCell::initWithStyle(UITableViewCellStyle style, std::string reuseIdentifier) {
    return makeView<VelkUserCell>(CGRectMake(0, 0, 320, kUserCellHeight), style, std::move(reuseIdentifier));
}

std::string VelkUserCell::cellIdentifierWithModel(const Model&) { return kUserCellIdentifier; }

double VelkUserCell::cellHeightWithModel(const Model&) { return kUserCellHeight; }

void VelkUserCell::setupSubview() {
    const auto c = contentView();

    titleLabel = UILabel::initWithFrame(CGRectZero);
    titleLabel->setNumberOfLines(2);
    titleLabel->setBackgroundColor(UIColor::clearColor());
    // Without this the label's zero frame would be turned into constraints that clash with the
    // ones below.
    titleLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
    c->addSubview(titleLabel);

    const double width = UIScreen::mainScreen()->bounds().size.width;
    // Placed by frame, without constraints: on a 320-wide screen with a 50-high cell x is 280 and
    // y is 50 / 2 - 10 = 15, which centres the 20-point image vertically.
    endImageV = UIImageView::initWithFrame(CGRectMake(width - 40, frame().size.height / 2 - 10, 20, 20));
    c->addSubview(endImageV);

    // The title has to be in the content view before this, as a constraint needs a common
    // ancestor. In a 50-high content view the avatar is 50 - 10 - 10 = 30 high and, by the width
    // rule, 30 wide.
    c->addConstraints({
        userEq(avatarView, NSLayoutAttributeTop, c, NSLayoutAttributeTop, kUserCellMargin),
        userEq(avatarView, NSLayoutAttributeBottom, c, NSLayoutAttributeBottom, -kUserCellMargin),
        userEq(avatarView, NSLayoutAttributeLeft, c, NSLayoutAttributeLeft, kUserCellMargin),
        userEq(avatarView, NSLayoutAttributeCenterY, c, NSLayoutAttributeCenterY),
        userEq(avatarView, NSLayoutAttributeWidth, avatarView, NSLayoutAttributeHeight),
        userEq(titleLabel, NSLayoutAttributeTop, c, NSLayoutAttributeTop, kUserCellMargin),
        userEq(titleLabel, NSLayoutAttributeBottom, c, NSLayoutAttributeBottom, -kUserCellMargin),
        userEq(titleLabel, NSLayoutAttributeCenterY, c, NSLayoutAttributeCenterY),
        userEq(titleLabel, NSLayoutAttributeRight, c, NSLayoutAttributeRight, -kUserCellMargin),
    });
    // Two alternatives for the title's left edge, handed over as a pair and not added here: beside
    // a 30-wide avatar the title starts at 10 + 30 + 10 = 50, without one at 10.
    titleWithAvatarLeftConstraint = userEq(titleLabel, NSLayoutAttributeLeft, avatarView, NSLayoutAttributeRight, kUserCellMargin);
    titleWithoutAvatarLeftConstraint = userEq(titleLabel, NSLayoutAttributeLeft, c, NSLayoutAttributeLeft, kUserCellMargin);
    setTextLeftConstraints({titleWithAvatarLeftConstraint}, {titleWithoutAvatarLeftConstraint});

    // A long press anywhere on the row goes to the delegate (the contact list's block sheet).
    addGestureRecognizer(UILongPressGestureRecognizer::initWithTarget(selfAs<VelkUserCell>(), &VelkUserCell::headerLongPress));
}

std::string VelkUserCell::memberKeyOf(const Model& model) {
    const auto buddy = model ? model->buddy() : nullptr;
    return buddy ? VelkBaseMessageCell::memberNameOf(buddy->username()) : std::string();
}

void VelkUserCell::setModel(const Model& model) {
    // Stored before any return, because a reply is matched against model_; a null model thus keeps
    // late replies for the previous one off the row.
    model_ = model;
    if (!model) return;
    const std::string own = velk::lookup::userDefaultString("username");
    const std::string key = memberKeyOf(model);
    const auto rows = DatabaseManager::defaultManager()->selectVelkUserInfoWithID(key);
    if (rows.empty()) {
        requestOurServerForDataConversation(model);
        return;
    }
    const QQCallHistoryModel& row = rows.back();
    const auto userModel = std::dynamic_pointer_cast<VelkUserModel>(model);
    const std::string name = row.name.value_or("");
    if (!name.empty()) {
        model->setNickname(name);
        titleLabel->setText(name);
        isStorekeeper_ = row.isStore;
    } else {
        titleLabel->setText(row.userId.value_or(""));
    }
    // Runs after the name so that a remark replaces it on screen; the model's nickname stays the
    // name.
    if (row.userId.value_or("") != own && row.remark && !row.remark->empty()) {
        titleLabel->setText(*row.remark);
        if (userModel) userModel->setUserRemark(*row.remark);
    }
    // Without a cached icon the address the model already has is kept and shown.
    if (row.userIcon) model->setAvatarURLPath(*row.userIcon);
    showAvatarOf(model->avatarURLPath());
    if (userModel) userModel->setIsStorekeeper(row.isStore);
}

void VelkUserCell::requestOurServerForDataConversation(const Model& model) {
    if (!model) return;
    const std::string own = VelkBaseMessageCell::memberNameOf(velk::lookup::loginUsername(chatManager_.lock()));
    const std::string storeId = own == velk::lookup::userDefaultString("username")
                                    ? velk::lookup::userDefaultString("doublestoreid")
                                    : AppSettings::current()->storeId();
    // The callback owns the cell and the model, so both live until the reply arrives.
    const auto self = selfAs<VelkUserCell>();
    velk::lookup::requestMemberInfo(member_, storeId, own, memberKeyOf(model),
                                    [self, model](const api::Result<api::MemberProfile>& reply, bool noBody) {
                                        // No reply leaves the cache without a row, so the next
                                        // setModel for this buddy asks again.
                                        if (!noBody) self->dealDataWithObject(reply, model);
                                    });
}

void VelkUserCell::dealDataWithObject(const api::Result<api::MemberProfile>& reply, const Model& model) {
    const platform::Value* datas = velk::lookup::okDatas(reply);
    if (!datas || !model) return;
    const std::string userId = memberKeyOf(model);
    // The reply must be about the buddy that was asked about.
    const auto member = velk::lookup::textField(*datas, "member_name");
    if (!member || VelkBaseMessageCell::memberNameOf(*member) != userId) return;
    const auto storeFlag = datas->find("is_store");
    const bool isStore = storeFlag != datas->end() && velk::lookup::numericFlag(*storeFlag);
    const auto nickname = velk::lookup::textField(*datas, "member_nickname");
    // Only the model falls back to the member name; the cache gets the missing nickname as it is,
    // and setModel then shows the user id.
    model->setNickname(nickname ? *nickname : *member);
    const platform::Value avatar = datas->value("member_avatar", platform::Value());
    const std::string address = VelkBaseMessageCell::avatarAddressOf(avatar);
    model->setAvatarURLPath(address);
    std::string remark = velk::lookup::textField(*datas, "remarks").value_or("");
    // The text "<null>" counts as no remark; stored empty, it is skipped by setModel.
    if (remark == kUserNullText) remark.clear();
    saveUserInfoInPlistWithUserNickName(nickname, address, userId, isStore, remark);
    // A late reply: the row now shows another buddy, whose own binding fills it.
    if (model_ != model) return;
    isStorekeeper_ = isStore;
    // The redraw below shows the placeholder only for a model with an avatarImage, so an empty
    // address is handled before it.
    if (address.empty()) showPlaceholderAvatar();
    tessaVoDealWithUserIconAndNickName();
}

void VelkUserCell::saveUserInfoInPlistWithUserNickName(const std::optional<std::string>& nickname,
                                                       const std::string& userIcon, const std::string& userId,
                                                       bool isStore, const std::string& remark) {
    QQCallHistoryModel row;
    row.userId = userId;
    row.userIcon = userIcon;
    row.name = nickname;
    row.isStore = isStore;
    row.remark = remark;
    auto db = DatabaseManager::defaultManager();
    // The order matters: the other way round the delete would take the new row too.
    db->deleteVelkUserInfoWithID(userId);
    db->insertVelkUserInfoWithModel(row);
}

void VelkUserCell::tessaVoDealWithUserIconAndNickName() {
    if (!model_) return;
    titleLabel->setText(!model_->nickname().empty() ? model_->nickname() : memberKeyOf(model_));
    if (!model_->avatarURLPath().empty())
        ImageLoader::setImageWithURL(avatarView->imageView, model_->avatarURLPath(), UIImage::imageNamed("user"),
                                     ImageLoaderRefreshCached);
    else if (model_->avatarImage())
        showPlaceholderAvatar();
}

void VelkUserCell::headerLongPress(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    // A long press reports its start, its changes and its end; acting on the start alone gives the
    // delegate one call per press. Without an index path there is no row to report.
    if (!recognizer || recognizer->state() != UIGestureRecognizerStateBegan || !indexPath_) return;
    if (auto d = delegate()) d->cellLongPressAtIndexPath(*indexPath_);
}
