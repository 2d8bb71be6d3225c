/*
 * Defines the contract between message cells and whatever supplies their data; it stores nothing
 * itself. Values that belong to the message, such as its id, type, delivery state and read flag,
 * have getters alone, while display values have a getter and a setter so that they can be filled
 * in later, for example after a look-up. Getters returning a const reference need an object that
 * outlives the call, so an implementation has to hold the value and cannot build it on the fly.
 */
#pragma once
// The view model of one chat message as the message cells read it. Screens of other
// subsystems may supply their own model with the same operations. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSAttributedString.h"
#include "platform/ui/UIImage.h"

class IMessageModel {
public:
    // Virtual because models are held and destroyed through this interface.
    virtual ~IMessageModel() = default;

    // Row height once measured; −1 until then, any value above 0 is final.
    virtual double cellHeight() const = 0;
    // Storing 64 settles the row at 64; a stored value of 0 or below still counts as not measured.
    virtual void setCellHeight(double height) = 0;
    virtual std::shared_ptr<KQMessage> message() const = 0;
    // Read live from the message.
    virtual std::string messageId() const = 0;
    // No setter here: a copy kept in the model would go stale when the message's state changes.
    virtual KQMessageDeliveryState messageStatus() const = 0;
    virtual KQMessageType messageType() const = 0;
    virtual bool isMessageRead() const = 0;
    // Of the first body; 0 without bodies.
    virtual std::int64_t bodyType() const = 0;
    virtual std::shared_ptr<IKQMessageBody> firstMessageBody() const = 0;

    virtual bool isSender() const = 0;
    virtual void setIsSender(bool v) = 0;
    virtual const std::string& nickname() const = 0;
    // The sender look-up stores the cached user name here, even when the cell's label shows a
    // remark instead.
    virtual void setNickname(std::string v) = 0;
    virtual const std::string& avatarURLPath() const = 0;
    virtual void setAvatarURLPath(std::string v) = 0;
    virtual const std::shared_ptr<ui::UIImage>& avatarImage() const = 0;
    virtual void setAvatarImage(std::shared_ptr<ui::UIImage> v) = 0;
    virtual const std::string& text() const = 0;
    virtual void setText(std::string v) = 0;
    // nullopt means there is no attributed text, which differs from an attributed text that is
    // empty.
    virtual const std::optional<ui::NSAttributedString>& attrBody() const = 0;
    virtual void setAttrBody(std::optional<ui::NSAttributedString> v) = 0;
    virtual const std::string& failImageName() const = 0;
    virtual void setFailImageName(std::string v) = 0;
    virtual ui::CGSize imageSize() const = 0;
    virtual void setImageSize(ui::CGSize v) = 0;
    virtual ui::CGSize thumbnailImageSize() const = 0;
    virtual void setThumbnailImageSize(ui::CGSize v) = 0;
    // May be null, as may the thumbnail, so check before use.
    virtual const std::shared_ptr<ui::UIImage>& image() const = 0;
    virtual void setImage(std::shared_ptr<ui::UIImage> v) = 0;
    virtual const std::shared_ptr<ui::UIImage>& thumbnailImage() const = 0;
    virtual void setThumbnailImage(std::shared_ptr<ui::UIImage> v) = 0;
    virtual const std::string& address() const = 0;
    virtual void setAddress(std::string v) = 0;
    virtual double latitude() const = 0;
    virtual void setLatitude(double v) = 0;
    virtual double longitude() const = 0;
    virtual void setLongitude(double v) = 0;
    virtual bool isMediaPlaying() const = 0;
    virtual void setIsMediaPlaying(bool v) = 0;
    virtual bool isMediaPlayed() const = 0;
    virtual void setIsMediaPlayed(bool v) = 0;
    virtual double mediaDuration() const = 0;
    virtual void setMediaDuration(double v) = 0;
    virtual const std::string& fileIconName() const = 0;
    virtual void setFileIconName(std::string v) = 0;
    virtual const std::string& fileName() const = 0;
    virtual void setFileName(std::string v) = 0;
    // The readable size and the number in fileSize are set separately; nothing here keeps them in
    // step, so change both together.
    virtual const std::string& fileSizeDes() const = 0;
    virtual void setFileSizeDes(std::string v) = 0;
    virtual double fileSize() const = 0;
    virtual void setFileSize(double v) = 0;
    virtual float progress() const = 0;
    virtual void setProgress(float v) = 0;
    virtual const std::string& fileLocalPath() const = 0;
    virtual void setFileLocalPath(std::string v) = 0;
    virtual const std::string& fileURLPath() const = 0;
    virtual void setFileURLPath(std::string v) = 0;
};
