#pragma once
// A buddy row: avatar, a two-line title and a trailing marker image (endImageV) owners may
// fill. Name, avatar, remark and store flag come from the chat-user cache; a buddy without a
// cache row is looked up on the app server, the reply replaces the cache row and the row is
// redrawn when it still shows the model that asked. The signed-in member's own row never
// shows a remark. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "chatkit/lists/VelkAvatarCell.h"
#include "chatkit/lists/VelkUserModel.h"
#include "chatkit/messages/IModelCell.h"
#include "api/ApiResult.h"
#include "api/MemberClient.h"
#include "platform/Value.h"
#include "platform/ui/NSIndexPath.h"
#include "platform/ui/NSLayoutConstraint.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"

namespace ui {
class UIGestureRecognizer;
}

class VelkUserCellDelegate {
public:
    virtual ~VelkUserCellDelegate() = default;
    virtual void cellLongPressAtIndexPath(const ui::NSIndexPath& indexPath) = 0;
};

class KQChatManager;

class VelkUserCell : public VelkAvatarCell, public IModelCell<IUserModel> {
public:
    using Model = std::shared_ptr<IUserModel>;

    static std::shared_ptr<VelkUserCell> initWithStyle(ui::UITableViewCellStyle style, std::string reuseIdentifier);
    using VelkAvatarCell::VelkAvatarCell;

    static std::string cellIdentifierWithModel(const Model& model);
    static double cellHeightWithModel(const Model& model);

    Model model() const override { return model_; }
    void setModel(const Model& model) override;
    std::shared_ptr<VelkUserCellDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VelkUserCellDelegate>& d) { delegate_ = d; }
    const std::optional<ui::NSIndexPath>& indexPath() const { return indexPath_; }
    void setIndexPath(std::optional<ui::NSIndexPath> ip) { indexPath_ = ip; }
    bool isStorekeeper() const { return isStorekeeper_; }
    void setIsStorekeeper(bool v) { isStorekeeper_ = v; }

    // The chat manager whose signed-in user the look-ups ask as (the list screen's session's);
    // none: asked as nobody.
    void setChatManager(std::weak_ptr<KQChatManager> chatManager) { chatManager_ = std::move(chatManager); }
    // The member client the look-ups go through (the list screen's session's); none: nothing is
    // asked.
    void setMemberClient(std::shared_ptr<api::MemberClient> member) { member_ = std::move(member); }
    void requestOurServerForDataConversation(const Model& model);
    // Applies a look-up reply asked for `model`: the model and the cache
    // always, the row only while it shows that model.
    void dealDataWithObject(const api::Result<api::MemberProfile>& reply, const Model& model);
    // Redraws title and avatar from the model.
    void tessaVoDealWithUserIconAndNickName();
    // Replaces every cache row of the user id with one row.
    static void saveUserInfoInPlistWithUserNickName(const std::optional<std::string>& nickname,
                                                    const std::string& userIcon, const std::string& userId,
                                                    bool isStore, const std::string& remark);
    void headerLongPress(const std::shared_ptr<ui::UIGestureRecognizer>& recognizer);
    // The cache key and look-up peer: the first 11 characters of the buddy's user name.
    static std::string memberKeyOf(const Model& model);

    std::shared_ptr<ui::UILabel> titleLabel;
    std::shared_ptr<ui::UIImageView> endImageV;
    std::shared_ptr<ui::NSLayoutConstraint> titleWithAvatarLeftConstraint, titleWithoutAvatarLeftConstraint;

private:
    void setupSubview() override;

    Model model_;
    std::weak_ptr<KQChatManager> chatManager_;
    std::shared_ptr<api::MemberClient> member_;
    std::weak_ptr<VelkUserCellDelegate> delegate_;
    std::optional<ui::NSIndexPath> indexPath_;
    bool isStorekeeper_ = false;
};
