#pragma once
// One message row: avatar view, the bubble of the message's kind and direction, failure
// button, activity indicator and read mark, bound to a message view model. A cell is built
// for one body type and direction (its reuse identifier says which) and reused only for
// those. Its look comes from the class-wide appearance values (appearance(), defaults set on
// first use), which reach a new cell through the same setters as explicit calls, in table
// order, right after it is built: the margin setter then hands the bubble its real margin.
// The class operations compute identifiers and row heights from those class-wide values. Main
// thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chatkit/messages/IModelChatCell.h"
#include "chatkit/messages/VelkBubbleView.h"
#include "chatkit/messages/VelkMessageCellDelegate.h"
#include "platform/ui/NSLayoutConstraint.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIAppearance.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UITapGestureRecognizer.h"

class VelkMessageCell : public ui::UITableViewCell, public IModelChatCell {
public:
    using Model = std::shared_ptr<IMessageModel>;
    using Constraint = std::shared_ptr<ui::NSLayoutConstraint>;
    using Images = std::vector<std::shared_ptr<ui::UIImage>>;

    // initWithStyle:reuseIdentifier:model: a cell built for the model's body type and
    // direction; the model is read, not kept.
    static std::shared_ptr<VelkMessageCell> initWithStyle(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                                          const Model& model);
    VelkMessageCell(ui::UITableViewCellStyle style, std::string reuseIdentifier, Model model);
    void initialize() override;

    // The class-wide values; the first call sets the defaults.
    static ui::UIAppearance<VelkMessageCell>& appearance();
    // "VelkMessageCell{Send|Recv}{Text|Image|Video|Location|Voice|File}"; "" for other types.
    static std::string cellIdentifierWithModel(const Model& model);
    // Height of the message part of a row, cached in the model.
    static double cellHeightWithModel(const Model& model);

    Model model() const override { return model_; }
    void setModel(const Model& model) override;
    bool canBecomeFirstResponder() const override { return true; }

    std::shared_ptr<VelkMessageCellDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VelkMessageCellDelegate>& delegate) { delegate_ = delegate; }
    std::int64_t messageBodyType() const { return bodyType_; }
    bool isSenderCell() const { return isSender_; }

    // Views.
    std::shared_ptr<ui::UIImageView> avatarView;
    std::shared_ptr<VelkBubbleView> bubbleView;
    std::shared_ptr<ui::UIButton> statusButton;
    std::shared_ptr<ui::UIActivityIndicatorView> activity;
    std::shared_ptr<ui::UILabel> hasRead;
    std::shared_ptr<ui::UILabel> nameLabel;  // made by VelkBaseMessageCell
    // The constraints the size setters replace.
    Constraint statusWidthConstraint, activtiyWidthConstraint, hasReadWidthConstraint, bubbleMaxWidthConstraint;

    // Appearance values.
    double statusSize() const { return statusSize_; }
    void setStatusSize(double v);
    double activitySize() const { return activitySize_; }
    void setActivitySize(double v);
    double bubbleMaxWidth() const { return bubbleMaxWidth_; }
    void setBubbleMaxWidth(double v);
    ui::UIEdgeInsets leftBubbleMargin() const { return leftBubbleMargin_; }
    void setLeftBubbleMargin(ui::UIEdgeInsets v) { leftBubbleMargin_ = v; }
    ui::UIEdgeInsets rightBubbleMargin() const { return rightBubbleMargin_; }
    void setRightBubbleMargin(ui::UIEdgeInsets v) { rightBubbleMargin_ = v; }
    ui::UIEdgeInsets bubbleMargin() const { return bubbleMargin_; }
    // Takes the cell's direction margin (the argument is not kept) and pushes it to the bubble.
    void setBubbleMargin(ui::UIEdgeInsets v);
    const ui::UIFont& messageTextFont() const { return messageTextFont_; }
    void setMessageTextFont(ui::UIFont v);
    const ui::UIColor& messageTextColor() const { return messageTextColor_; }
    void setMessageTextColor(ui::UIColor v);
    const ui::UIFont& messageLocationFont() const { return messageLocationFont_; }
    void setMessageLocationFont(ui::UIFont v);
    const ui::UIColor& messageLocationColor() const { return messageLocationColor_; }
    void setMessageLocationColor(ui::UIColor v);
    const ui::UIColor& messageVoiceDurationColor() const { return messageVoiceDurationColor_; }
    void setMessageVoiceDurationColor(ui::UIColor v);
    const ui::UIFont& messageVoiceDurationFont() const { return messageVoiceDurationFont_; }
    void setMessageVoiceDurationFont(ui::UIFont v);
    const ui::UIColor& messageFileNameColor() const { return messageFileNameColor_; }
    void setMessageFileNameColor(ui::UIColor v);
    const ui::UIFont& messageFileNameFont() const { return messageFileNameFont_; }
    void setMessageFileNameFont(ui::UIFont v);
    const ui::UIColor& messageFileSizeColor() const { return messageFileSizeColor_; }
    void setMessageFileSizeColor(ui::UIColor v);
    const ui::UIFont& messageFileSizeFont() const { return messageFileSizeFont_; }
    void setMessageFileSizeFont(ui::UIFont v);
    const std::shared_ptr<ui::UIImage>& sendBubbleBackgroundImage() const { return sendBubbleBackgroundImage_; }
    void setSendBubbleBackgroundImage(std::shared_ptr<ui::UIImage> v) { sendBubbleBackgroundImage_ = std::move(v); }
    const std::shared_ptr<ui::UIImage>& recvBubbleBackgroundImage() const { return recvBubbleBackgroundImage_; }
    void setRecvBubbleBackgroundImage(std::shared_ptr<ui::UIImage> v) { recvBubbleBackgroundImage_ = std::move(v); }
    const Images& sendMessageVoiceAnimationImages() const { return sendMessageVoiceAnimationImages_; }
    void setSendMessageVoiceAnimationImages(Images v) { sendMessageVoiceAnimationImages_ = std::move(v); }
    const Images& recvMessageVoiceAnimationImages() const { return recvMessageVoiceAnimationImages_; }
    void setRecvMessageVoiceAnimationImages(Images v) { recvMessageVoiceAnimationImages_ = std::move(v); }

    // Tap handlers (also what the recognisers and the failure button call).
    void bubbleViewTapAction(const std::shared_ptr<ui::UITapGestureRecognizer>& recognizer);
    void avatarViewTapAction(const std::shared_ptr<ui::UITapGestureRecognizer>& recognizer);
    void statusAction();

protected:
    // The message-part height computed from the values a new cell of class T would be given.
    template <class T>
    static double messagePartHeight(const Model& model);
    // What the model's content adds to the message part at the content width.
    static double bodyPartHeight(const Model& model, double width, const std::optional<ui::UIFont>& textFont,
                                 const std::optional<ui::UIFont>& fileNameFont,
                                 const std::optional<ui::UIFont>& fileSizeFont);
    // Replaces the constraint held in `slot` (installed on the content view) by `next`.
    void replaceConstraint(Constraint& slot, Constraint next);
    // The model the cell is being built for (only while building).
    const Model& buildingModel() const { return buildingModel_; }

private:
    void _setupSubviewsWithType(std::int64_t type, bool isSender, const Model& model);
    void _setupConstraints();

    Model buildingModel_;
    Model model_;
    std::weak_ptr<VelkMessageCellDelegate> delegate_;
    std::int64_t bodyType_ = 0;
    bool isSender_ = false;

    double statusSize_ = 0, activitySize_ = 0, bubbleMaxWidth_ = 0;
    ui::UIEdgeInsets leftBubbleMargin_{}, rightBubbleMargin_{}, bubbleMargin_{};
    ui::UIFont messageTextFont_ = ui::UIFont::systemFontOfSize(15);
    ui::UIColor messageTextColor_ = ui::UIColor::blackColor();
    ui::UIFont messageLocationFont_ = ui::UIFont::systemFontOfSize(12);
    ui::UIColor messageLocationColor_ = ui::UIColor::whiteColor();
    ui::UIColor messageVoiceDurationColor_ = ui::UIColor::grayColor();
    ui::UIFont messageVoiceDurationFont_ = ui::UIFont::systemFontOfSize(12);
    ui::UIColor messageFileNameColor_ = ui::UIColor::blackColor();
    ui::UIFont messageFileNameFont_ = ui::UIFont::systemFontOfSize(13);
    ui::UIColor messageFileSizeColor_ = ui::UIColor::grayColor();
    ui::UIFont messageFileSizeFont_ = ui::UIFont::systemFontOfSize(11);
    std::shared_ptr<ui::UIImage> sendBubbleBackgroundImage_, recvBubbleBackgroundImage_;
    Images sendMessageVoiceAnimationImages_, recvMessageVoiceAnimationImages_;

    template <class T>
    friend std::shared_ptr<T> makeMessageCell(ui::UITableViewCellStyle, std::string, const Model&);
};

// Makes a message cell of class T for the model, with the class-wide values applied.
template <class T>
std::shared_ptr<T> makeMessageCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                   const VelkMessageCell::Model& model) {
    T::appearance();  // the defaults exist before the first cell takes them
    auto cell = ui::makeView<T>(ui::CGRectMake(0, 0, 320, 44), style, std::move(reuseIdentifier), model);
    cell->buildingModel_ = nullptr;
    return cell;
}

template <class T>
double VelkMessageCell::messagePartHeight(const Model& model) {
    if (!model) return 0;
    if (model->cellHeight() > 0) return model->cellHeight();
    // The class values, read again only when the class-wide values change.
    struct Values {
        unsigned long generation = ~0ul;
        double width = 0, base = 0;
        std::optional<ui::UIFont> text, fileName, fileSize;
    };
    static Values v;
    if (v.generation != ui::appearance::generation()) {
        auto& proxy = T::appearance();
        const double maxWidth = proxy.value(&VelkMessageCell::setBubbleMaxWidth).value_or(200);
        const auto left = proxy.value(&VelkMessageCell::setLeftBubbleMargin).value_or(ui::UIEdgeInsets{});
        const auto right = proxy.value(&VelkMessageCell::setRightBubbleMargin).value_or(ui::UIEdgeInsets{});
        const auto margin = proxy.value(&VelkMessageCell::setBubbleMargin).value_or(ui::UIEdgeInsets{});
        v.width = maxWidth - (left.left + left.right + right.left + right.right) / 2;
        v.base = margin.top + 10 + margin.bottom;
        v.text = proxy.value(&VelkMessageCell::setMessageTextFont);
        v.fileName = proxy.value(&VelkMessageCell::setMessageFileNameFont);
        v.fileSize = proxy.value(&VelkMessageCell::setMessageFileSizeFont);
        v.generation = ui::appearance::generation();
    }
    const double h = v.base + bodyPartHeight(model, v.width, v.text, v.fileName, v.fileSize) + 10;
    model->setCellHeight(h);
    return h;
}
