/*
 * Stands between a chat message and the cell that draws it: the constructor fills the fields, the
 * cell code reads them, and other code may overwrite them through the setters. A setter stores its
 * value and does nothing else: it neither writes to the message, nor recomputes related fields,
 * nor tells a cell to redraw. Whoever changes a model must therefore bring the related fields and
 * the row up to date. The message itself is shared, not copied.
 */
#pragma once
// The kit's message view model, built once from a message and its first body: display-ready
// text (codes to emoji) and attributed text (face escapes to pictures), picture sizes and
// images, voice length and played flag, file name and size text, paths. Status, read flag and
// id are read live from the message; everything else is computed at construction. Main
// thread.
#include "chatkit/messages/IMessageModel.h"

// Used only during construction and not kept, so a later sign-in or sign-out leaves isSender as it
// was.
class KQChatManager;

// Which fields mean something depends on bodyType(); the rest hold empty text, null images or
// zeros.
class VelkMessageModel : public IMessageModel {
public:
    // initWithMessage: never fails; a message without bodies gives only the common fields. The
    // message is the member's own (isSender) when it comes from the chat manager's signed-in
    // user (none: nobody is signed in).
    static std::shared_ptr<VelkMessageModel> initWithMessage(const std::shared_ptr<KQChatManager>& chatManager,
                                                             const std::shared_ptr<KQMessage>& message);
    // Needs a non-null message; initWithMessage checks that before calling it.
    VelkMessageModel(const std::shared_ptr<KQChatManager>& chatManager, std::shared_ptr<KQMessage> message);

    // The file size text: "%fB" below 1024, "%.2fkB" below 1048576, "%.2fMB" below
    // 2111832064 (2014 MB), no text from there on.
    static std::string fileSizeDescription(double bytes);

    // VelkMessageCell::messagePartHeight returns this value unchanged when it is above 0 and
    // computes it otherwise.
    double cellHeight() const override { return cellHeight_; }
    // No other setter clears the cached height. After changing text or sizes that affect the row,
    // set -1 here, or the old height stays in use.
    void setCellHeight(double height) override { cellHeight_ = height; }
    std::shared_ptr<KQMessage> message() const override { return message_; }
    std::string messageId() const override { return message_->messageId().value_or(""); }
    // Asked of the message at each call, so a delivery that succeeds or fails later shows up
    // without a new model.
    KQMessageDeliveryState messageStatus() const override { return message_->deliveryState(); }
    KQMessageType messageType() const override { return message_->messageType(); }
    bool isMessageRead() const override { return message_->isReadAcked(); }
    // 0 stands for a message without bodies.
    std::int64_t bodyType() const override { return firstMessageBody_ ? firstMessageBody_->messageBodyType() : 0; }
    std::shared_ptr<IKQMessageBody> firstMessageBody() const override { return firstMessageBody_; }

    bool isSender() const override { return isSender_; }
    // Changing the flag later does not refill image_ or fileURLPath_, which the constructor chose
    // by it.
    void setIsSender(bool v) override { isSender_ = v; }
    // Returns a reference into the model: it changes with the next setNickname and ends with the
    // model, so copy it to keep it.
    const std::string& nickname() const override { return nickname_; }
    // Putting a display name here does not affect isSender, which was settled from the original
    // name.
    void setNickname(std::string v) override { nickname_ = std::move(v); }
    const std::string& avatarURLPath() const override { return avatarURLPath_; }
    void setAvatarURLPath(std::string v) override { avatarURLPath_ = std::move(v); }
    const std::shared_ptr<ui::UIImage>& avatarImage() const override { return avatarImage_; }
    void setAvatarImage(std::shared_ptr<ui::UIImage> v) override { avatarImage_ = std::move(v); }
    const std::string& text() const override { return text_; }
    // attrBody_ is not rebuilt from the new text; set both to keep them in step.
    void setText(std::string v) override { text_ = std::move(v); }
    const std::optional<ui::NSAttributedString>& attrBody() const override { return attrBody_; }
    void setAttrBody(std::optional<ui::NSAttributedString> v) override { attrBody_ = std::move(v); }
    const std::string& failImageName() const override { return failImageName_; }
    void setFailImageName(std::string v) override { failImageName_ = std::move(v); }
    ui::CGSize imageSize() const override { return imageSize_; }
    void setImageSize(ui::CGSize v) override { imageSize_ = v; }
    ui::CGSize thumbnailImageSize() const override { return thumbnailImageSize_; }
    void setThumbnailImageSize(ui::CGSize v) override { thumbnailImageSize_ = v; }
    const std::shared_ptr<ui::UIImage>& image() const override { return image_; }
    void setImage(std::shared_ptr<ui::UIImage> v) override { image_ = std::move(v); }
    const std::shared_ptr<ui::UIImage>& thumbnailImage() const override { return thumbnailImage_; }
    void setThumbnailImage(std::shared_ptr<ui::UIImage> v) override { thumbnailImage_ = std::move(v); }
    const std::string& address() const override { return address_; }
    void setAddress(std::string v) override { address_ = std::move(v); }
    double latitude() const override { return latitude_; }
    void setLatitude(double v) override { latitude_ = v; }
    double longitude() const override { return longitude_; }
    void setLongitude(double v) override { longitude_ = v; }
    bool isMediaPlaying() const override { return isMediaPlaying_; }
    // Only marks the state and neither starts nor stops sound. VelkMessageReadManager switches it
    // as voice messages take turns.
    void setIsMediaPlaying(bool v) override { isMediaPlaying_ = v; }
    bool isMediaPlayed() const override { return isMediaPlayed_; }
    // Changes this model alone; the read manager stores the lasting mark in the message's
    // extension.
    void setIsMediaPlayed(bool v) override { isMediaPlayed_ = v; }
    double mediaDuration() const override { return mediaDuration_; }
    void setMediaDuration(double v) override { mediaDuration_ = v; }
    const std::string& fileIconName() const override { return fileIconName_; }
    void setFileIconName(std::string v) override { fileIconName_ = std::move(v); }
    const std::string& fileName() const override { return fileName_; }
    void setFileName(std::string v) override { fileName_ = std::move(v); }
    const std::string& fileSizeDes() const override { return fileSizeDes_; }
    void setFileSizeDes(std::string v) override { fileSizeDes_ = std::move(v); }
    double fileSize() const override { return fileSize_; }
    // Leaves fileSizeDes_ alone; pass the new size through fileSizeDescription and store that text
    // as well.
    void setFileSize(double v) override { fileSize_ = v; }
    float progress() const override { return progress_; }
    void setProgress(float v) override { progress_ = v; }
    const std::string& fileLocalPath() const override { return fileLocalPath_; }
    void setFileLocalPath(std::string v) override { fileLocalPath_ = std::move(v); }
    const std::string& fileURLPath() const override { return fileURLPath_; }
    void setFileURLPath(std::string v) override { fileURLPath_ = std::move(v); }

private:
    // Any value not above 0 means "not computed yet", so the first height request does the work.
    double cellHeight_ = -1;
    std::shared_ptr<KQMessage> message_;
    // Null when the message has no bodies, so callers of firstMessageBody() must check.
    std::shared_ptr<IKQMessageBody> firstMessageBody_;
    bool isSender_ = false;
    std::string nickname_;
    std::string avatarURLPath_;
    std::shared_ptr<ui::UIImage> avatarImage_;
    std::string text_;
    // Stays without a value unless the first body is a text.
    std::optional<ui::NSAttributedString> attrBody_;
    std::string failImageName_;
    ui::CGSize imageSize_{};
    ui::CGSize thumbnailImageSize_{};
    std::shared_ptr<ui::UIImage> image_;
    std::shared_ptr<ui::UIImage> thumbnailImage_;
    std::string address_;
    // 0, 0 is also a real position, so tell a missing location by bodyType(), not by these
    // numbers.
    double latitude_ = 0;
    double longitude_ = 0;
    bool isMediaPlaying_ = false;
    bool isMediaPlayed_ = false;
    double mediaDuration_ = 0;
    std::string fileIconName_;
    std::string fileName_;
    std::string fileSizeDes_;
    double fileSize_ = 0;
    float progress_ = 0;
    std::string fileLocalPath_;
    // Empty when there is no remote path, and also for the member's own pictures.
    std::string fileURLPath_;
};
