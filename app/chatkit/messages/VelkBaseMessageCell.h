#pragma once
// The message row the chat screen uses by default: avatar, name and bubble on the right for
// the user's own messages and on the left for others, the delivery state of own messages
// (failure button for pending and failed, spinner while delivering, read mark once read), and
// the sender look-up. Main thread.
#include <optional>
#include <string>

#include "api/ApiResult.h"
#include "api/MemberClient.h"
#include "chatkit/messages/VelkMessageCell.h"
#include "platform/Value.h"

class KQChatManager;

class VelkBaseMessageCell : public VelkMessageCell {
public:
    static std::shared_ptr<VelkBaseMessageCell> initWithStyle(ui::UITableViewCellStyle style,
                                                              std::string reuseIdentifier, const Model& model);
    using VelkMessageCell::VelkMessageCell;
    void initialize() override;

    // The class-wide values (with those of VelkMessageCell); the first call sets the defaults.
    static ui::UIAppearance<VelkBaseMessageCell>& appearance();
    // Height of the full row: max(avatarSize + 20, messageNameHeight + message part − 10).
    static double cellHeightWithModel(const Model& model);

    void setModel(const Model& model) override;
    void layoutSubviews() override;

    // The sender's name and avatar from the chat-user cache (table VelkUserInfo, keyed by the
    // member name: the first 11 characters of the messaging user name) or the app server. A
    // reply that comes after the cell was bound to another model is stored but not shown.
    void addSelfServerUserInfoWithModel(const Model& model);
    // Asks the app server for a sender that has no cache row.
    void requestOurServerForDataConversation(const Model& model);
    // Applies the member-information reply asked for `model`.
    void dealDataWithObject(const api::Result<api::MemberProfile>& reply, const Model& model);
    // Stores a cache row of the member name of `userId`; an existing row stays.
    static void saveUserInfoInPlistWithUserNickName(const std::string& nickname, const std::string& userIcon,
                                                    const std::string& userId);
    // The signed-in user's own name and avatar on this row (cache row of `username`, else the
    // app server's avatar).
    void requestOurServerForData(const std::string& username);

    // The chat manager whose signed-in user the look-ups ask as (the screen's session's); none:
    // asked as nobody.
    void setChatManager(std::weak_ptr<KQChatManager> chatManager) { chatManager_ = std::move(chatManager); }
    std::shared_ptr<KQChatManager> chatManager() const { return chatManager_.lock(); }
    // The member client the look-ups go through (the chat screen's session's); none: nothing is
    // asked.
    void setMemberClient(std::shared_ptr<api::MemberClient> member) { member_ = std::move(member); }

    // The first 11 characters (UTF-16 units, as the phone counts) of a messaging user name.
    static std::string memberNameOf(const std::string& username);
    // The signed GET of the member-information operation; every value percent-encoded. Empty
    // without a usable server root.
    static std::string memberInfoAddress(const std::string& storeId, const std::string& memberName,
                                         const std::string& memberNameBy);
    // "<server root>data/upload/mobile/useravatar/<file>"; empty when the file name is not a
    // plain file name (empty, a path, too long) or no server root is configured.
    static std::string avatarAddressOf(const platform::Value& fileName);

    double avatarSize() const { return avatarSize_; }
    void setAvatarSize(double v);
    double avatarCornerRadius() const { return avatarCornerRadius_; }
    void setAvatarCornerRadius(double v);
    const ui::UIColor& messageNameColor() const { return messageNameColor_; }
    void setMessageNameColor(ui::UIColor v);
    const ui::UIFont& messageNameFont() const { return messageNameFont_; }
    void setMessageNameFont(ui::UIFont v);
    double messageNameHeight() const { return messageNameHeight_; }
    void setMessageNameHeight(double v);
    bool messageNameIsHidden() const { return messageNameIsHidden_; }
    void setMessageNameIsHidden(bool v);

    Constraint avatarWidthConstraint, nameHeightConstraint;
    // The width limit of a picture bubble, replaced at each layout pass.
    Constraint imageWidthLimitConstraint;

protected:
    void configureLayoutConstraintsWithModel(bool isSender);
    void configureSendLayoutConstraints();
    void configureRecvLayoutConstraints();

private:
    double avatarSize_ = 0, avatarCornerRadius_ = 0, messageNameHeight_ = 0;
    ui::UIColor messageNameColor_ = ui::UIColor::grayColor();
    ui::UIFont messageNameFont_ = ui::UIFont::systemFontOfSize(10);
    bool messageNameIsHidden_ = false;
    std::weak_ptr<KQChatManager> chatManager_;
    std::shared_ptr<api::MemberClient> member_;
};
