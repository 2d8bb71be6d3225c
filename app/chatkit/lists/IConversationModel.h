#pragma once
// The row model of the conversation list: a conversation with the title and avatar its row
// shows. Main thread.
#include <memory>
#include <string>

class KQConversation;
namespace ui {
class UIImage;
}

class IConversationModel {
public:
    virtual ~IConversationModel() = default;
    virtual std::shared_ptr<KQConversation> conversation() const = 0;
    virtual std::string title() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string avatarURLPath() const = 0;
    virtual void setAvatarURLPath(const std::string& path) = 0;
    virtual std::shared_ptr<ui::UIImage> avatarImage() const = 0;
    virtual void setAvatarImage(const std::shared_ptr<ui::UIImage>& image) = 0;
    // True when the owner gave the row its final title and picture (a group's subject, a
    // robot's name): the row asks no member look-up.
    virtual bool namedByOwner() const { return false; }
};
