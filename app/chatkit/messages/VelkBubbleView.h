#pragma once
// The content area of a message row: a background picture that fills it and, inside it, the
// sub-views of one message kind kept at a margin from its edges. A bubble is set up for one
// kind, once; a margin update of that kind replaces exactly the constraints that depend on
// the margin (none when the margin is unchanged). Main thread.
#include <memory>
#include <vector>

#include "platform/ui/NSLayoutConstraint.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class VelkBubbleView : public ui::UIView {
public:
    using Constraint = std::shared_ptr<ui::NSLayoutConstraint>;
    using Constraints = std::vector<Constraint>;

    // initWithMargin:isSender:
    static std::shared_ptr<VelkBubbleView> initWithMargin(ui::UIEdgeInsets margin, bool isSender);

    ui::UIEdgeInsets margin() const { return margin_; }
    bool isSender() const { return isSender_; }
    void setIsSender(bool v) { isSender_ = v; }
    // Created on first call, clear, pinned to the bubble.
    std::shared_ptr<ui::UIImageView> backgroundImageView();
    const Constraints& marginConstraints() const { return marginConstraints_; }

    void setupTextBubbleView();
    void setupImageBubbleView();
    void setupGifBubbleView();
    void setupLocationBubbleView();
    void setupVoiceBubbleView();
    void setupVideoBubbleView();
    void setupFileBubbleView();

    void updateTextMargin(ui::UIEdgeInsets margin);
    void updateImageMargin(ui::UIEdgeInsets margin);
    void updateGifMargin(ui::UIEdgeInsets margin);
    void updateLocationMargin(ui::UIEdgeInsets margin);
    void updateVoiceMargin(ui::UIEdgeInsets margin);
    void updateVideoMargin(ui::UIEdgeInsets margin);
    void updateFileMargin(ui::UIEdgeInsets margin);

    // Per-kind sub-views; nullptr unless set up.
    std::shared_ptr<ui::UILabel> textLabel;
    std::shared_ptr<ui::UIImageView> imageView;
    std::shared_ptr<ui::UIImageView> locationImageView;
    std::shared_ptr<ui::UILabel> locationLabel;
    std::shared_ptr<ui::UIImageView> voiceImageView;
    std::shared_ptr<ui::UILabel> voiceDurationLabel;
    std::shared_ptr<ui::UIView> isReadView;
    std::shared_ptr<ui::UIImageView> videoImageView;
    std::shared_ptr<ui::UIImageView> videoTagView;
    std::shared_ptr<ui::UIImageView> fileIconView;
    std::shared_ptr<ui::UILabel> fileNameLabel;
    std::shared_ptr<ui::UILabel> fileSizeLabel;

private:
    void _setupBackgroundImageViewConstraints();
    void _setupTextBubbleConstraints();
    void _setupTextBubbleMarginConstraints();
    void _setupImageBubbleConstraints();
    void _setupImageBubbleMarginConstraints();
    void _setupLocationBubbleConstraints();
    void _setupLocationBubbleMarginConstraints();
    void _setupVoiceBubbleConstraints();
    void _setupVoiceBubbleMarginConstraints();
    void _setupVideoBubbleConstraints();
    void _setupVideoBubbleMarginConstraints();
    void _setupFileBubbleConstraints();
    void _setupFileBubbleMarginConstraints();

    // Empties the margin list, makes the kind's constraints from the current margin, keeps and
    // installs them.
    void installMarginConstraints(Constraints made);
    // Stores a different margin and rebuilds with `build`; nothing for the same margin.
    void updateMargin(ui::UIEdgeInsets margin, void (VelkBubbleView::*build)());
    // The four constraints that keep `item` at the margin inside the background.
    Constraints insetAllSides(const std::shared_ptr<ui::UIView>& item) const;

    ui::UIEdgeInsets margin_{};
    bool isSender_ = false;
    std::shared_ptr<ui::UIImageView> backgroundImageView_;
    Constraints marginConstraints_;
};
