/*
 * Keeps what a conversation row shows next to the conversation itself: the conversation is fixed
 * at construction, while title, avatar and the owner-named flag are plain stored values that the
 * setters overwrite without telling anyone.
 */
#pragma once
// The kit's conversation row model: the title starts as the conversation's chatter; no avatar
// until a look-up gives one. Main thread.
#include "chatkit/lists/IConversationModel.h"

class VelkConversationModel : public IConversationModel {
public:
    static std::shared_ptr<VelkConversationModel> initWithConversation(std::shared_ptr<KQConversation> conversation);
    explicit VelkConversationModel(std::shared_ptr<KQConversation> conversation);

    std::shared_ptr<KQConversation> conversation() const override { return conversation_; }
    std::string title() const override { return title_; }
    void setTitle(const std::string& title) override { title_ = title; }
    std::string avatarURLPath() const override { return avatarURLPath_; }
    void setAvatarURLPath(const std::string& path) override { avatarURLPath_ = path; }
    std::shared_ptr<ui::UIImage> avatarImage() const override { return avatarImage_; }
    void setAvatarImage(const std::shared_ptr<ui::UIImage>& image) override { avatarImage_ = image; }
    bool namedByOwner() const override { return namedByOwner_; }
    void setNamedByOwner(bool named) { namedByOwner_ = named; }

private:
    // The pointer is const, so a model never switches conversation. Declared before title_, whose
    // initialiser reads it.
    const std::shared_ptr<KQConversation> conversation_;
    std::string title_, avatarURLPath_;
    // Null until setAvatarImage is given an image.
    std::shared_ptr<ui::UIImage> avatarImage_;
    bool namedByOwner_ = false;
};
