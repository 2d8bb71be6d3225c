/*
 * Shows a text message that names a bundled GIF emotion as an image bubble, and leaves other
 * messages to the base cell. emotionOf() makes that decision for the reuse identifier, the row
 * height and the bubble type, so the three agree for a given message.
 */
#include "chat/CustomMessageCell.h"

#include <algorithm>

#include "ChatService/KQChatManager/types/KQMessage.h"
#include "chat/UIImageView+HeadImage.h"
#include "chatkit/input/KQGifImage.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"

using namespace ui;

std::shared_ptr<CustomMessageCell> CustomMessageCell::initWithStyle(UITableViewCellStyle style,
                                                                    std::string reuseIdentifier, const Model& model) {
    return makeMessageCell<CustomMessageCell>(style, std::move(reuseIdentifier), model);
}

const std::vector<std::string>& CustomMessageCell::shippedEmotions() {
    static const std::vector<std::string> names{"emotion_01.gif", "emotion_02.gif"};
    return names;
}

// Returns the emotion's file name, or an empty string for a null model, a body other than text, or
// an ext without a string under kq_emotion. "emotion_01.gif" is returned as it is;
// "emotion_03.gif" is not in the shipped list, so that message appears as ordinary text.
std::string CustomMessageCell::emotionOf(const Model& model) {
    const auto message = model && model->bodyType() == KQMessageBodyTypeText ? model->message() : nullptr;
    const auto ext = message ? message->ext() : std::nullopt;
    if (!ext || !ext->is_object()) return {};
    const auto it = ext->find("kq_emotion");
    if (it == ext->end() || !it->is_string()) return {};
    const std::string name = it->get<std::string>();
    const auto& shipped = shippedEmotions();
    return std::find(shipped.begin(), shipped.end(), name) == shipped.end() ? std::string() : name;
}

// Emotion rows get their own identifiers, so a cell built with a GIF bubble is not reused for a
// plain message.
std::string CustomMessageCell::cellIdentifierWithModel(const Model& model) {
    if (!emotionOf(model).empty()) return model->isSender() ? "VelkMessageCellSendGif" : "VelkMessageCellRecvGif";
    return VelkBaseMessageCell::cellIdentifierWithModel(model);
}

double CustomMessageCell::cellHeightWithModel(const Model& model) {
    if (!emotionOf(model).empty()) return kEmotionRowHeight;
    return VelkBaseMessageCell::cellHeightWithModel(model);
}

bool CustomMessageCell::isCustomBubbleView(const std::shared_ptr<IMessageModel>& model) {
    return !emotionOf(model).empty();
}

// Puts in a placeholder picture, which setCustomModel() replaces.
void CustomMessageCell::setCustomBubbleView(const std::shared_ptr<IMessageModel>&) {
    bubbleView->setupGifBubbleView();
    bubbleView->imageView->setImage(UIImage::imageNamed("imageDownloadFail"));
}

// Tries the bundled GIF first, then the model's own image, then its failure image.
void CustomMessageCell::setCustomModel(const std::shared_ptr<IMessageModel>& model) {
    std::shared_ptr<UIImage> image = KQGifImage::imageNamed(emotionOf(model));
    if (!image) image = model->image();
    if (!image) image = UIImage::imageNamed(model->failImageName());
    if (bubbleView->imageView) bubbleView->imageView->setImage(image);
    if (avatarView) imageWithUsername(avatarView, model->nickname(), nullptr);
}

void CustomMessageCell::updateCustomBubbleViewMargin(UIEdgeInsets margin, const std::shared_ptr<IMessageModel>&) {
    bubbleView->updateGifMargin(margin);
}
