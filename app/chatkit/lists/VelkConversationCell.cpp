#include "chatkit/lists/VelkConversationCell.h"

#include <climits>
#include <utility>

#include "ChatService/KQChatManager/types/KQConversation.h"
#include "chatkit/lists/VelkMemberLookup.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "chatkit/messages/VelkImageView.h"
#include "platform/foundation/UserDefaults.h"
#include "base/AppSettings.h"
#include "session/DatabaseManager.h"

using namespace ui;

namespace {

constexpr const char* kConversationCellIdentifier = "VelkConversationCell";
constexpr double kConversationCellHeight = 60, kConversationCellMargin = 10;
constexpr const char* kConversationNullText = "<null>";
// Tells whether the shared proxy already holds the defaults. It is cleared whenever the appearance
// resetters run, so the next appearance() call records them again.
bool conversationDefaultsRecorded = false;

// States that a's attribute equals b's attribute times the multiplier plus the constant. The
// constant comes before the multiplier here, the reverse of constraintWithItem, so a trailing "0,
// 0.5" means half of b's value with nothing added.
std::shared_ptr<NSLayoutConstraint> conversationEq(const std::shared_ptr<UIView>& a, NSLayoutAttribute aa,
                                       const std::shared_ptr<UIView>& b, NSLayoutAttribute ba, double constant = 0,
                                       double multiplier = 1) {
    return NSLayoutConstraint::constraintWithItem(a, aa, NSLayoutRelationEqual, b, ba, multiplier, constant);
}

}  // namespace

UIAppearance<VelkConversationCell>& VelkConversationCell::appearance() {
    // The static initialiser runs once per process, so a single resetter is registered however
    // often appearance() is called.
    static const bool hooked = [] {
        appearance::addResetter([] { conversationDefaultsRecorded = false; });
        return true;
    }();
    (void)hooked;
    auto& proxy = UIAppearance<VelkConversationCell>::shared();
    // The defaults are written only while the flag is down. Without this check each new cell,
    // which calls appearance() too, would overwrite the colours and fonts that the app had set on
    // the proxy.
    if (!conversationDefaultsRecorded) {
        conversationDefaultsRecorded = true;
        proxy.set(&VelkConversationCell::setTitleLabelColor, UIColor::blackColor());
        proxy.set(&VelkConversationCell::setTitleLabelFont, UIFont::systemFontOfSize(17));
        proxy.set(&VelkConversationCell::setDetailLabelColor, UIColor::lightGrayColor());
        proxy.set(&VelkConversationCell::setDetailLabelFont, UIFont::systemFontOfSize(15));
        proxy.set(&VelkConversationCell::setTimeLabelColor, UIColor::blackColor());
        proxy.set(&VelkConversationCell::setTimeLabelFont, UIFont::systemFontOfSize(13));
    }
    return proxy;
}

std::shared_ptr<VelkConversationCell> VelkConversationCell::initWithStyle(UITableViewCellStyle style,
                                                                          std::string reuseIdentifier) {
    // Called for its side effect: the defaults are on record before the cell is made, even if the
    // app never touched the proxy.
    appearance();
    return makeView<VelkConversationCell>(CGRectMake(0, 0, 320, kConversationCellHeight), style, std::move(reuseIdentifier));
}

std::string VelkConversationCell::cellIdentifierWithModel(const Model&) { return kConversationCellIdentifier; }

double VelkConversationCell::cellHeightWithModel(const Model&) { return kConversationCellHeight; }

void VelkConversationCell::setupSubview() {
    setAccessibilityIdentifier("conversationCell");
    const auto c = contentView();

    timeLabel = UILabel::initWithFrame(CGRectZero);
    timeLabel->setTextAlignment(NSTextAlignmentRight);
    timeLabel->setBackgroundColor(UIColor::clearColor());
    // The labels start from the stored fields, so a font or colour that was set before the labels
    // existed is not lost.
    timeLabel->setFont(timeLabelFont_);
    timeLabel->setTextColor(timeLabelColor_);
    timeLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
    c->addSubview(timeLabel);

    titleLabel = UILabel::initWithFrame(CGRectZero);
    titleLabel->setNumberOfLines(1);
    titleLabel->setBackgroundColor(UIColor::clearColor());
    titleLabel->setFont(titleLabelFont_);
    titleLabel->setTextColor(titleLabelColor_);
    titleLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
    c->addSubview(titleLabel);

    detailLabel = UILabel::initWithFrame(CGRectZero);
    detailLabel->setBackgroundColor(UIColor::clearColor());
    detailLabel->setFont(detailLabelFont_);
    detailLabel->setTextColor(detailLabelColor_);
    detailLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
    c->addSubview(detailLabel);

    // In a content view 60 high the avatar runs from 10 to 50, so it is 40 high and, by the width
    // rule, 40 wide. The title takes 60 * 0.5 - 10 = 20 points, from 10 to 30, and the detail
    // fills 30 to 50 below it. The time label is 30 high, and the title ends 10 points to the left
    // of it. The left edges of title and detail are missing here because they depend on the
    // avatar.
    c->addConstraints({
        conversationEq(avatarView, NSLayoutAttributeTop, c, NSLayoutAttributeTop, kConversationCellMargin),
        conversationEq(avatarView, NSLayoutAttributeBottom, c, NSLayoutAttributeBottom, -kConversationCellMargin),
        conversationEq(avatarView, NSLayoutAttributeLeft, c, NSLayoutAttributeLeft, kConversationCellMargin),
        conversationEq(avatarView, NSLayoutAttributeCenterY, c, NSLayoutAttributeCenterY),
        conversationEq(avatarView, NSLayoutAttributeWidth, avatarView, NSLayoutAttributeHeight),
        conversationEq(timeLabel, NSLayoutAttributeTop, c, NSLayoutAttributeTop, kConversationCellMargin),
        conversationEq(timeLabel, NSLayoutAttributeRight, c, NSLayoutAttributeRight, -kConversationCellMargin),
        conversationEq(timeLabel, NSLayoutAttributeHeight, c, NSLayoutAttributeHeight, 0, 0.5),
        conversationEq(titleLabel, NSLayoutAttributeTop, c, NSLayoutAttributeTop, kConversationCellMargin),
        conversationEq(titleLabel, NSLayoutAttributeHeight, c, NSLayoutAttributeHeight, -kConversationCellMargin, 0.5),
        conversationEq(titleLabel, NSLayoutAttributeRight, timeLabel, NSLayoutAttributeLeft, -kConversationCellMargin),
        conversationEq(detailLabel, NSLayoutAttributeTop, titleLabel, NSLayoutAttributeBottom),
        conversationEq(detailLabel, NSLayoutAttributeBottom, c, NSLayoutAttributeBottom, -kConversationCellMargin),
        conversationEq(detailLabel, NSLayoutAttributeRight, c, NSLayoutAttributeRight, -kConversationCellMargin),
    });
    // With a square avatar of 40 placed 10 from the left, the text starts at 10 + 40 + 10 = 60;
    // without the avatar it starts at 10.
    titleWithAvatarLeftConstraint = conversationEq(titleLabel, NSLayoutAttributeLeft, avatarView, NSLayoutAttributeRight, kConversationCellMargin);
    titleWithoutAvatarLeftConstraint = conversationEq(titleLabel, NSLayoutAttributeLeft, c, NSLayoutAttributeLeft, kConversationCellMargin);
    detailWithAvatarLeftConstraint = conversationEq(detailLabel, NSLayoutAttributeLeft, avatarView, NSLayoutAttributeRight, kConversationCellMargin);
    detailWithoutAvatarLeftConstraint = conversationEq(detailLabel, NSLayoutAttributeLeft, c, NSLayoutAttributeLeft, kConversationCellMargin);
    // Title and detail go in as pairs, so both lines move together when the avatar is hidden or
    // shown. The order within a pair does not matter.
    setTextLeftConstraints({titleWithAvatarLeftConstraint, detailWithAvatarLeftConstraint},
                           {titleWithoutAvatarLeftConstraint, detailWithoutAvatarLeftConstraint});
}

// Generates a setter that stores the value first and then applies it if the label exists. Before
// setupSubview the label is null, and the stored value is picked up when the label is created.
#define VELK_LABEL_SETTER(Setter, field, label, apply) \
    void VelkConversationCell::Setter(decltype(field) value) { \
        field = std::move(value); \
        if (label) label->apply(field); \
    }
VELK_LABEL_SETTER(setTitleLabelFont, titleLabelFont_, titleLabel, setFont)
VELK_LABEL_SETTER(setTitleLabelColor, titleLabelColor_, titleLabel, setTextColor)
VELK_LABEL_SETTER(setDetailLabelFont, detailLabelFont_, detailLabel, setFont)
VELK_LABEL_SETTER(setDetailLabelColor, detailLabelColor_, detailLabel, setTextColor)
VELK_LABEL_SETTER(setTimeLabelFont, timeLabelFont_, timeLabel, setFont)
VELK_LABEL_SETTER(setTimeLabelColor, timeLabelColor_, timeLabel, setTextColor)
#undef VELK_LABEL_SETTER

void VelkConversationCell::tessaVoDealWithUserIconAndNickName() {
    const auto conversation = model_ ? model_->conversation() : nullptr;
    // A missing model or conversation counts as no unread messages, which hides the badge and
    // clears what a reused row showed before.
    const auto unread = conversation ? conversation->unreadMessagesCount() : 0;
    if (unread == 0) {
        avatarView->setShowBadge(false);
        return;
    }
    avatarView->setShowBadge(true);
    // The count is unsigned, so it is capped at LONG_MAX before the cast; a larger value could
    // turn negative. A count of 7 passes through unchanged.
    avatarView->setBadge(static_cast<long>(std::min<std::uint64_t>(unread, std::uint64_t(LONG_MAX))));
}

// A null model gives an empty key. Cache reads, look-ups and the check on replies all use this one
// function, so they agree on who the peer is.
std::string VelkConversationCell::memberKeyOf(const Model& model) {
    if (!model) return {};
    const auto conversation = model->conversation();
    return VelkBaseMessageCell::memberNameOf(conversation ? conversation->chatter() : model->title());
}

void VelkConversationCell::setModel(const Model& model) {
    model_ = model;
    // Runs before the null check, so that a cell given no model still loses its old badge.
    tessaVoDealWithUserIconAndNickName();
    if (!model) return;
    // A model named by its owner keeps its own title and image: neither the cache nor the server
    // is consulted.
    if (model->namedByOwner()) {
        titleLabel->setText(model->title());
        if (model->avatarImage()) avatarView->setImage(model->avatarImage());
        else showPlaceholderAvatar();
        return;
    }
    const std::string key = memberKeyOf(model);
    const auto rows = DatabaseManager::defaultManager()->selectVelkUserInfoWithID(key);
    if (rows.empty()) {
        // Until the look-up answers, the key and the placeholder: never the previous row's member.
        titleLabel->setText(key);
        showPlaceholderAvatar();
        requestOurServerForDataConversation(model);
        return;
    }
    // When several cache rows match, the last one is used.
    const QQCallHistoryModel& row = rows.back();
    const std::string name = row.name.value_or("");
    // A remark wins over the name, and the name over the key. With the name "<null>" and no remark
    // the key is shown; with the name "Ann" and the remark "Sister" the title is "Sister".
    std::string title = !name.empty() && name != kConversationNullText ? name : key;
    if (row.remark && !row.remark->empty()) title = *row.remark;
    titleLabel->setText(title);
    // The title is written back to the model, so other readers of the model see the same name as
    // the row.
    model->setTitle(title);
    showAvatarOf(row.userIcon.value_or(""));
}

void VelkConversationCell::requestOurServerForDataConversation(const Model& model) {
    if (!model) return;
    const std::string peer = memberKeyOf(model);
    // The manager is held weakly, so it is locked just for this call and may be null by then.
    const std::string own = VelkBaseMessageCell::memberNameOf(velk::lookup::loginUsername(chatManager_.lock()));
    // Any stored "is_store" (0 and false included) sends the member's own store.
    const auto isStore = platform::UserDefaults::standardUserDefaults().objectForKey("is_store");
    const std::string storeId = isStore && !isStore->is_null() ? velk::lookup::userDefaultString("doublestoreid")
                                                               : AppSettings::current()->storeId();
    // The callback holds the cell and the model by shared pointer, so both are still there when
    // the reply is handled, even if the table has dropped the row.
    const auto self = selfAs<VelkConversationCell>();
    velk::lookup::requestMemberInfo(member_, storeId, own, peer,
                                    [self, model](const api::Result<api::MemberProfile>& reply, bool noBody) {
                                        if (noBody) {
                                            // The badge is the row's own: only while it still shows the model.
                                            if (self->model_ == model) self->tessaVoDealWithUserIconAndNickName();
                                            return;
                                        }
                                        self->dealDataWithObject(reply, model);
                                    });
}

void VelkConversationCell::dealDataWithObject(const api::Result<api::MemberProfile>& reply, const Model& model) {
    // Null stands for a reply with nothing usable in it; the model, the cache and the row then
    // stay as they are.
    const platform::Value* datas = velk::lookup::okDatas(reply);
    if (!datas || !model) return;
    // The reply must be about the member that was asked about.
    const auto member = velk::lookup::textField(*datas, "member_name");
    // Both sides go through memberNameOf, so a name the server sends in its long form still
    // matches the shortened key. A reply about another member is dropped before anything is
    // written.
    if (!member || VelkBaseMessageCell::memberNameOf(*member) != memberKeyOf(model)) return;
    const auto nickname = velk::lookup::textField(*datas, "member_nickname");
    // Without a nickname the shortened member name becomes the title.
    model->setTitle(nickname ? *nickname : VelkBaseMessageCell::memberNameOf(*member));
    model->setAvatarURLPath(velk::lookup::isNullField(*datas, "member_avatar")
                                ? std::string()
                                : VelkBaseMessageCell::avatarAddressOf(datas->value("member_avatar", platform::Value())));
    const std::string remark = velk::lookup::textField(*datas, "remarks").value_or("");
    // Must follow the two setters above, because it stores the title and avatar just put into the
    // model. It also runs for a row that has moved on to another model, so the next visit finds
    // the peer in the cache.
    saveUserInfoInPlistWithUserNickName(model->title(), model->avatarURLPath(), *member, remark);
    // The row shows the answer at once while it still shows the model that asked (cells are reused).
    if (model_ != model) return;
    // The remark replaces only the label text here; the model keeps the nickname as its title.
    titleLabel->setText(remark.empty() ? model->title() : remark);
    showAvatarOf(model->avatarURLPath());
}

void VelkConversationCell::saveUserInfoInPlistWithUserNickName(const std::string& nickname, const std::string& userIcon,
                                                               const std::string& userId, const std::string& remark) {
    // The row is filled field by field, since the parameters are all strings and easy to swap:
    // nickname goes to name, and remark has its own field.
    QQCallHistoryModel row;
    row.userId = userId;
    row.userIcon = userIcon;
    row.name = nickname;
    row.remark = remark;
    DatabaseManager::defaultManager()->insertVelkUserInfoWithModel(row);
}
