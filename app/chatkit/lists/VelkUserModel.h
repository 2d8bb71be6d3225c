/*
 * Pairs one buddy, fixed for the model's life, with display values that can be replaced later. The
 * setters just store what they are given and notify nobody. The store fields and the avatar path
 * start empty and are not filled from the buddy, so whoever needs them has to set them.
 */
#pragma once
// The kit's buddy row model: the nickname starts as the buddy's user name, the avatar as the
// picture "user"; the cache fills the rest. Main thread.
#include "chatkit/lists/IUserModel.h"

class VelkUserModel : public IUserModel {
public:
    static std::shared_ptr<VelkUserModel> initWithBuddy(std::shared_ptr<KQBuddy> buddy);
    explicit VelkUserModel(std::shared_ptr<KQBuddy> buddy);

    std::shared_ptr<KQBuddy> buddy() const override { return buddy_; }
    std::string nickname() const override { return nickname_; }
    void setNickname(const std::string& nickname) override { nickname_ = nickname; }
    std::string avatarURLPath() const override { return avatarURLPath_; }
    void setAvatarURLPath(const std::string& path) override { avatarURLPath_ = path; }
    std::shared_ptr<ui::UIImage> avatarImage() const override { return avatarImage_; }
    void setAvatarImage(const std::shared_ptr<ui::UIImage>& image) override { avatarImage_ = image; }

    bool isStorekeeper() const { return isStorekeeper_; }
    void setIsStorekeeper(bool v) { isStorekeeper_ = v; }
    const std::string& storeName() const { return storeName_; }
    void setStoreName(std::string v) { storeName_ = std::move(v); }
    const std::string& userName() const { return userName_; }
    void setUserName(std::string v) { userName_ = std::move(v); }
    const std::string& userRemark() const { return userRemark_; }
    void setUserRemark(std::string v) { userRemark_ = std::move(v); }

private:
    // Must stay declared before nickname_: members are initialised in declaration order, and the
    // constructor reads the user name through buddy_ because its parameter has already been moved
    // from by then.
    const std::shared_ptr<KQBuddy> buddy_;
    std::string nickname_, avatarURLPath_;
    std::shared_ptr<ui::UIImage> avatarImage_;
    bool isStorekeeper_ = false;
    std::string storeName_, userName_, userRemark_;
};
