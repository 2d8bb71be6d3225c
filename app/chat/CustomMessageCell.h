#pragma once
// The chat screen's text row: the kit's cell, except for a big emotion (a text message whose
// ext "kq_emotion" names one of the shipped emotion GIFs), drawn as a 100-point row with the
// animated picture and no text bubble. Any other "kq_emotion" value draws as text. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "chatkit/messages/VelkBaseMessageCell.h"

class CustomMessageCell : public VelkBaseMessageCell {
public:
    static constexpr double kEmotionRowHeight = 100;

    static std::shared_ptr<CustomMessageCell> initWithStyle(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                                            const Model& model);
    using VelkBaseMessageCell::VelkBaseMessageCell;

    // The GIF files of the big emotions shipped beside the app.
    static const std::vector<std::string>& shippedEmotions();
    // The shipped emotion a model's message names, or "".
    static std::string emotionOf(const Model& model);
    static std::string cellIdentifierWithModel(const Model& model);
    static double cellHeightWithModel(const Model& model);

    bool isCustomBubbleView(const std::shared_ptr<IMessageModel>& model) override;
    void setCustomBubbleView(const std::shared_ptr<IMessageModel>& model) override;
    void setCustomModel(const std::shared_ptr<IMessageModel>& model) override;
    void updateCustomBubbleViewMargin(ui::UIEdgeInsets margin, const std::shared_ptr<IMessageModel>& model) override;
};
