#pragma once
// A conversation row: avatar with the unread badge, title, latest message and its date. The
// title and avatar come from the chat-user cache; a row whose peer has no cache row shows the
// peer's key and asks the app server, and the reply fills the asking model, the cache and the
// row (a reply that comes after the cell was given another model touches only the model that
// asked). Main thread.
#include <memory>
#include <optional>
#include <string>

#include "chatkit/lists/IConversationModel.h"
#include "chatkit/lists/VelkAvatarCell.h"
#include "chatkit/messages/IModelCell.h"
#include "api/ApiResult.h"
#include "api/MemberClient.h"
#include "platform/Value.h"
#include "platform/ui/NSLayoutConstraint.h"
#include "platform/ui/UIAppearance.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"

class KQChatManager;

class VelkConversationCell : public VelkAvatarCell, public IModelCell<IConversationModel> {
public:
    using Model = std::shared_ptr<IConversationModel>;

    static std::shared_ptr<VelkConversationCell> initWithStyle(ui::UITableViewCellStyle style,
                                                               std::string reuseIdentifier);
    using VelkAvatarCell::VelkAvatarCell;

    // The class-wide values; the first call sets the defaults.
    static ui::UIAppearance<VelkConversationCell>& appearance();
    static std::string cellIdentifierWithModel(const Model& model);
    static double cellHeightWithModel(const Model& model);

    Model model() const override { return model_; }
    void setModel(const Model& model) override;
    // The chat manager whose signed-in user the look-ups ask as (the list screen's session's);
    // none: asked as nobody.
    void setChatManager(std::weak_ptr<KQChatManager> chatManager) { chatManager_ = std::move(chatManager); }
    // The member client the look-ups go through (the list screen's session's); none: nothing is
    // asked.
    void setMemberClient(std::shared_ptr<api::MemberClient> member) { member_ = std::move(member); }
    // The member look-up of the model's peer; fire-and-forget.
    void requestOurServerForDataConversation(const Model& model);
    // Applies a look-up reply to the model that asked and to the cache.
    void dealDataWithObject(const api::Result<api::MemberProfile>& reply, const Model& model);
    // The unread badge from the model's conversation.
    void tessaVoDealWithUserIconAndNickName();
    // Adds a cache row unless one of that user id exists.
    static void saveUserInfoInPlistWithUserNickName(const std::string& nickname, const std::string& userIcon,
                                                    const std::string& userId, const std::string& remark);
    // The cache key and look-up peer of a model: the first 11 characters of its conversation's
    // chatter (of its title when it has no conversation).
    static std::string memberKeyOf(const Model& model);

    const ui::UIFont& titleLabelFont() const { return titleLabelFont_; }
    void setTitleLabelFont(ui::UIFont font);
    const ui::UIColor& titleLabelColor() const { return titleLabelColor_; }
    void setTitleLabelColor(ui::UIColor color);
    const ui::UIFont& detailLabelFont() const { return detailLabelFont_; }
    void setDetailLabelFont(ui::UIFont font);
    const ui::UIColor& detailLabelColor() const { return detailLabelColor_; }
    void setDetailLabelColor(ui::UIColor color);
    const ui::UIFont& timeLabelFont() const { return timeLabelFont_; }
    void setTimeLabelFont(ui::UIFont font);
    const ui::UIColor& timeLabelColor() const { return timeLabelColor_; }
    void setTimeLabelColor(ui::UIColor color);

    std::shared_ptr<ui::UILabel> titleLabel, detailLabel, timeLabel;
    std::shared_ptr<ui::NSLayoutConstraint> titleWithAvatarLeftConstraint, titleWithoutAvatarLeftConstraint,
        detailWithAvatarLeftConstraint, detailWithoutAvatarLeftConstraint;

private:
    void setupSubview() override;

    Model model_;
    std::weak_ptr<KQChatManager> chatManager_;
    std::shared_ptr<api::MemberClient> member_;
    ui::UIFont titleLabelFont_ = ui::UIFont::systemFontOfSize(17);
    ui::UIColor titleLabelColor_ = ui::UIColor::blackColor();
    ui::UIFont detailLabelFont_ = ui::UIFont::systemFontOfSize(15);
    ui::UIColor detailLabelColor_ = ui::UIColor::lightGrayColor();
    ui::UIFont timeLabelFont_ = ui::UIFont::systemFontOfSize(13);
    ui::UIColor timeLabelColor_ = ui::UIColor::blackColor();
};
