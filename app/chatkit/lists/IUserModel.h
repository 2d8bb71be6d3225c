#pragma once
// The row model of the user list: a buddy with the name and avatar its row shows. Main thread.
#include <memory>
#include <string>

class KQBuddy;
namespace ui {
class UIImage;
}

class IUserModel {
public:
    virtual ~IUserModel() = default;
    virtual std::shared_ptr<KQBuddy> buddy() const = 0;
    virtual std::string nickname() const = 0;
    virtual void setNickname(const std::string& nickname) = 0;
    virtual std::string avatarURLPath() const = 0;
    virtual void setAvatarURLPath(const std::string& path) = 0;
    virtual std::shared_ptr<ui::UIImage> avatarImage() const = 0;
    virtual void setAvatarImage(const std::shared_ptr<ui::UIImage>& image) = 0;
};
