/*
 * Builds and fills a message row: bubble, avatar, failure button, read label and activity
 * indicator. The constructor takes kind and direction from the building model, and initialize then
 * creates the sub-views of that one kind and their constraints. From then on setModel only puts
 * content into what exists, so a cell must be reused for models of the same kind and direction,
 * which is what cellIdentifierWithModel's strings keep apart. Look setters store their value and
 * also update live sub-views, so they work before and after setup. Taps are passed to the delegate
 * together with the current model.
 */
#include "chatkit/messages/VelkMessageCell.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/Bundle.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/packages/ImageLoader.h"

using namespace ui;

namespace {

// Guards the defaults in appearance(); cleared by the resetter so that they are recorded anew
// after a reset.
bool cellDefaultsRecorded = false;

using CellConstraint = std::shared_ptr<NSLayoutConstraint>;

CellConstraint cellConstraint(const std::shared_ptr<UIView>& a, NSLayoutAttribute aa, NSLayoutRelation relation,
       const std::shared_ptr<UIView>& b, NSLayoutAttribute ba, double constant) {
    return NSLayoutConstraint::constraintWithItem(a, aa, relation, b, ba, 1, constant);
}

CellConstraint cellEq(const std::shared_ptr<UIView>& a, NSLayoutAttribute aa, const std::shared_ptr<UIView>& b, NSLayoutAttribute ba,
     double constant = 0) {
    return cellConstraint(a, aa, NSLayoutRelationEqual, b, ba, constant);
}

// Needs no second item, so the width is an absolute number. The relation can be changed to make it
// an upper limit, as the bubble does.
CellConstraint cellWidth(const std::shared_ptr<UIView>& a, double w, NSLayoutRelation relation = NSLayoutRelationEqual) {
    return cellConstraint(a, NSLayoutAttributeWidth, relation, nullptr, NSLayoutAttributeNotAnAttribute, w);
}

// Height of text wrapped at the width (line-fragment origin); 0 for empty text.
double cellTextHeight(const std::string& text, double w, const UIFont& font, bool fontLeading) {
    // Callers put their own minimum on this, so an empty text still gets a line of space.
    if (text.empty()) return 0;
    TextAttributes attributes;
    attributes.font = font;
    // Line-fragment origin makes the measurement wrap over several lines instead of treating the
    // text as one. Font leading adds the font's line spacing, which the message text asks for and
    // the file labels do not.
    const unsigned options = NSStringDrawingUsesLineFragmentOrigin | (fontLeading ? NSStringDrawingUsesFontLeading : 0);
    return boundingRectWithSize(text, {w, CGFLOAT_MAX}, options, attributes).size.height;
}

}  // namespace

// Records the defaults ahead of any value the caller sets on the returned proxy, and does so once
// until a reset. The resetter itself is registered a single time by the static initializer.
ui::UIAppearance<VelkMessageCell>& VelkMessageCell::appearance() {
    static const bool hooked = [] {
        ui::appearance::addResetter([] { cellDefaultsRecorded = false; });
        return true;
    }();
    (void)hooked;
    auto& proxy = UIAppearance<VelkMessageCell>::shared();
    if (!cellDefaultsRecorded) {
        cellDefaultsRecorded = true;
        proxy.set(&VelkMessageCell::setStatusSize, 20.0);
        proxy.set(&VelkMessageCell::setActivitySize, 20.0);
        proxy.set(&VelkMessageCell::setBubbleMaxWidth, 200.0);
        proxy.set(&VelkMessageCell::setLeftBubbleMargin, UIEdgeInsets{8, 15, 8, 10});
        proxy.set(&VelkMessageCell::setRightBubbleMargin, UIEdgeInsets{8, 10, 8, 15});
        // The numbers here do not reach the bubble: setBubbleMargin ignores its argument and
        // applies the left or right margin. It is recorded after those two because it reads them.
        proxy.set(&VelkMessageCell::setBubbleMargin, UIEdgeInsets{8, 0, 8, 0});
        proxy.set(&VelkMessageCell::setMessageTextFont, UIFont::systemFontOfSize(15));
        proxy.set(&VelkMessageCell::setMessageTextColor, UIColor::blackColor());
        proxy.set(&VelkMessageCell::setMessageLocationFont, UIFont::systemFontOfSize(12));
        proxy.set(&VelkMessageCell::setMessageLocationColor, UIColor::whiteColor());
        proxy.set(&VelkMessageCell::setMessageVoiceDurationColor, UIColor::grayColor());
        proxy.set(&VelkMessageCell::setMessageVoiceDurationFont, UIFont::systemFontOfSize(12));
        proxy.set(&VelkMessageCell::setMessageFileNameColor, UIColor::blackColor());
        proxy.set(&VelkMessageCell::setMessageFileNameFont, UIFont::systemFontOfSize(13));
        proxy.set(&VelkMessageCell::setMessageFileSizeColor, UIColor::grayColor());
        proxy.set(&VelkMessageCell::setMessageFileSizeFont, UIFont::systemFontOfSize(11));
    }
    return proxy;
}

std::shared_ptr<VelkMessageCell> VelkMessageCell::initWithStyle(UITableViewCellStyle style, std::string reuseIdentifier,
                                                                const Model& model) {
    return makeMessageCell<VelkMessageCell>(style, std::move(reuseIdentifier), model);
}

// Members are initialised in the order the class declares them, not the order written here.
// buildingModel_ must therefore be declared before bodyType_ and isSender_, which read it. A null
// model gives kind 0 and a received cell, for which no kind-specific sub-views are built.
VelkMessageCell::VelkMessageCell(UITableViewCellStyle style, std::string reuseIdentifier, Model model)
    : UITableViewCell(style, std::move(reuseIdentifier)),
      buildingModel_(std::move(model)),
      bodyType_(buildingModel_ ? buildingModel_->bodyType() : 0),
      isSender_(buildingModel_ && buildingModel_->isSender()) {}

void VelkMessageCell::initialize() {
    UITableViewCell::initialize();
    _setupSubviewsWithType(bodyType_, isSender_, buildingModel_);
}

// Direction and kind are both part of the string because a cell's sub-views are fixed when it is
// built. A received voice message, type 5, picks kinds[4] and gives "VelkMessageCellRecvVoice".
// Null and types outside 1 to 6 give an empty string; the range check also keeps the array index
// valid.
std::string VelkMessageCell::cellIdentifierWithModel(const Model& model) {
    if (!model) return {};
    static const char* kinds[] = {"Text", "Image", "Video", "Location", "Voice", "File"};
    const auto type = model->bodyType();
    if (type < 1 || type > 6) return {};
    return std::string("VelkMessageCell") + (model->isSender() ? "Send" : "Recv") + kinds[type - 1];
}

double VelkMessageCell::cellHeightWithModel(const Model& model) { return messagePartHeight<VelkMessageCell>(model); }

// Computes the height of the message content from the model alone, without building a cell. The
// optional fonts fall back to the same sizes that appearance() records; a caller that changes a
// cell's font has to pass it here too, or the measured height no longer fits the drawn text. The
// model must not be null.
double VelkMessageCell::bodyPartHeight(const Model& model, double w, const std::optional<UIFont>& textFont,
                                       const std::optional<UIFont>& fileNameFont,
                                       const std::optional<UIFont>& fileSizeFont) {
    switch (model->bodyType()) {
        case 1:
            // The text height has a floor of 20 before 10 is added, so an empty text gives 30 and
            // one measured at 54 gives 64.
            return std::max(cellTextHeight(model->text(), w, textFont.value_or(UIFont::systemFontOfSize(15)), true), 20.0) + 10;
        case 2:
        case 3: {
            const CGSize s = model->thumbnailImageSize();
            // Landscape pictures are scaled to a width of 120: 240 by 180 gives 180 * 120 / 240 =
            // 90. Square and portrait ones, and those with a zero side, get 120, so an unknown
            // size never leads to a division by zero.
            if (s.width > s.height && s.width != 0 && s.height != 0) return s.height * 120 / s.width;
            return 120;
        }
        case 4:
            return 95;
        case 5:
            return 23;
        case 6:
            // Name and size are measured separately, each with its own floor, so a file message is
            // at least 20 + 15 = 35 high.
            return std::max(cellTextHeight(model->fileName(), w, fileNameFont.value_or(UIFont::systemFontOfSize(13)), false), 20.0) +
                   std::max(cellTextHeight(model->fileSizeDes(), w, fileSizeFont.value_or(UIFont::systemFontOfSize(11)), false), 15.0);
        default:
            return 0;
    }
}

// Creates the parts common to all kinds, then the sub-views of one kind, then the constraints and
// tap handlers. The order matters: _setupConstraints refers to the bubble, button, label and
// indicator, which must already be in the content view. It takes the look from the fields, so
// values set earlier are honoured.
void VelkMessageCell::_setupSubviewsWithType(std::int64_t type, bool isSender, const Model& model) {
    const auto content = contentView();
    const auto self = selfAs<VelkMessageCell>();

    statusButton = UIButton::buttonWithType(UIButtonTypeCustom);
    statusButton->setImage(UIImage::imageNamed("VelkUIResource.bundle/messageSendFail"), UIControlStateNormal);
    statusButton->imageView()->setContentMode(UIViewContentModeScaleAspectFit);
    statusButton->setHidden(true);
    statusButton->addTarget(self, &VelkMessageCell::statusAction, UIControlEventTouchUpInside);
    content->addSubview(statusButton);

    // The bubble gets its margin before its kind is set up, because the margin constraints made
    // during that setup are computed from it.
    bubbleView = VelkBubbleView::initWithMargin(isSender ? rightBubbleMargin_ : leftBubbleMargin_, isSender);
    bubbleView->setBackgroundColor(UIColor::clearColor());
    bubbleView->setAccessibilityIdentifier(isSender ? "message.sent" : "message.received");
    content->addSubview(bubbleView);

    avatarView = UIImageView::initWithFrame(CGRectZero);
    avatarView->setBackgroundColor(UIColor::clearColor());
    avatarView->setClipsToBounds(true);
    // Image views ignore touches by default, so without this the avatar's tap recognizer would not
    // fire.
    avatarView->setUserInteractionEnabled(true);
    content->addSubview(avatarView);

    hasRead = UILabel::initWithFrame(CGRectZero);
    hasRead->setText(platform::Bundle::mainBundle()->localizedStringForKey("hasRead", "", ""));
    hasRead->setTextAlignment(NSTextAlignmentCenter);
    hasRead->setFont(UIFont::systemFontOfSize(12));
    hasRead->setHidden(true);
    hasRead->setAccessibilityIdentifier("message.read");
    hasRead->sizeToFit();
    content->addSubview(hasRead);

    activity = UIActivityIndicatorView::initWithActivityIndicatorStyle(UIActivityIndicatorViewStyleGray);
    activity->setBackgroundColor(UIColor::clearColor());
    activity->setHidden(true);
    content->addSubview(activity);

    // A custom bubble replaces the whole switch: none of the standard kind's sub-views are
    // created. setModel and setBubbleMargin make the same test, so the answer for a model has to
    // stay the same through the cell's life.
    if (model && isCustomBubbleView(model)) {
        setCustomBubbleView(model);
    } else {
        switch (type) {
            case 1:
                bubbleView->setupTextBubbleView();
                bubbleView->textLabel->setFont(messageTextFont_);
                bubbleView->textLabel->setTextColor(messageTextColor_);
                break;
            case 2:
                bubbleView->setupImageBubbleView();
                // Stands in until setModel supplies a picture or starts a download.
                bubbleView->imageView->setImage(UIImage::imageNamed("VelkUIResource.bundle/imageDownloadFail"));
                break;
            case 3:
                bubbleView->setupVideoBubbleView();
                bubbleView->videoTagView->setImage(UIImage::imageNamed("VelkUIResource.bundle/messageVideo"));
                break;
            case 4:
                bubbleView->setupLocationBubbleView();
                // The caps of 10 keep the corners undistorted; only the strip just after them is
                // stretched when the bubble is larger than the image.
                bubbleView->locationImageView->setImage(
                    UIImage::imageNamed("VelkUIResource.bundle/chat_location_preview")->stretchableImageWithLeftCapWidth(10, 10));
                bubbleView->locationLabel->setFont(messageLocationFont_);
                bubbleView->locationLabel->setTextColor(messageLocationColor_);
                break;
            case 5:
                bubbleView->setupVoiceBubbleView();
                bubbleView->voiceDurationLabel->setTextColor(messageVoiceDurationColor_);
                bubbleView->voiceDurationLabel->setFont(messageVoiceDurationFont_);
                break;
            case 6:
                bubbleView->setupFileBubbleView();
                bubbleView->fileNameLabel->setFont(messageFileNameFont_);
                bubbleView->fileNameLabel->setTextColor(messageFileNameColor_);
                bubbleView->fileSizeLabel->setFont(messageFileSizeFont_);
                break;
            default:
                break;
        }
    }
    _setupConstraints();
    bubbleView->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &VelkMessageCell::bubbleViewTapAction));
    avatarView->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &VelkMessageCell::avatarViewTapAction));
}

// Fixes sizes and vertical positions. Nothing here ties left or right edges or the avatar. The
// four width constraints are kept in fields so that they can be exchanged later, while the others
// are not expected to change. The bubble's width is an upper limit, so a short text can give a
// narrow bubble.
void VelkMessageCell::_setupConstraints() {
    const auto content = contentView();
    bubbleMaxWidthConstraint = cellWidth(bubbleView, bubbleMaxWidth_, NSLayoutRelationLessThanOrEqual);
    statusWidthConstraint = cellWidth(statusButton, statusSize_);
    activtiyWidthConstraint = cellWidth(activity, activitySize_);
    hasReadWidthConstraint = cellWidth(hasRead, 40);
    // The heights of the button and the indicator follow their widths. The read label's height
    // follows the button's width as well, so setStatusSize also changes that label: at 20 it is 40
    // wide and 20 high.
    content->addConstraints({cellEq(bubbleView, NSLayoutAttributeBottom, content, NSLayoutAttributeBottom, -10),
                             bubbleMaxWidthConstraint,
                             statusWidthConstraint,
                             cellEq(statusButton, NSLayoutAttributeHeight, statusButton, NSLayoutAttributeWidth),
                             cellEq(statusButton, NSLayoutAttributeCenterY, content, NSLayoutAttributeCenterY),
                             activtiyWidthConstraint,
                             cellEq(activity, NSLayoutAttributeHeight, activity, NSLayoutAttributeWidth),
                             cellEq(activity, NSLayoutAttributeCenterY, content, NSLayoutAttributeCenterY),
                             hasReadWidthConstraint,
                             cellEq(hasRead, NSLayoutAttributeCenterY, content, NSLayoutAttributeCenterY),
                             cellEq(hasRead, NSLayoutAttributeHeight, statusButton, NSLayoutAttributeWidth)});
}

// The slot is a reference to the member, so the field always holds the constraint that is
// installed. The old one has to go first: fixed widths of 20 and 30 on the same view cannot both
// hold. An empty slot is allowed and simply gets filled.
void VelkMessageCell::replaceConstraint(Constraint& slot, Constraint next) {
    if (slot) contentView()->removeConstraint(slot);
    slot = std::move(next);
    contentView()->addConstraint(slot);
}

// Stores the model first, even a null one. After null the old content stays visible, but the tap
// handlers do nothing. The checks on sub-views below cover a cell that was built for another kind
// or with a custom bubble.
void VelkMessageCell::setModel(const Model& model) {
    model_ = model;
    if (!model) return;
    if (isCustomBubbleView(model)) {
        setCustomModel(model);
        return;
    }
    const bool sent = model->isSender();
    switch (model->bodyType()) {
        case 1:
            if (bubbleView->textLabel) bubbleView->textLabel->setText(model->text());
            break;
        case 2:
        case 3: {
            auto target = model->bodyType() == 2 ? bubbleView->imageView : bubbleView->videoImageView;
            if (!target) break;
            // A sent message shows its own image, a received one prefers the thumbnail and falls
            // back to the full image. The network is used only when no picture is in memory.
            auto picture = sent ? model->image() : model->thumbnailImage();
            if (!picture) picture = model->image();
            if (picture) {
                target->setImage(picture);
            } else {
                // An image message uses a fixed placeholder. A video message uses the name given
                // by its model, or none at all when that name is empty, so no lookup is made for
                // an empty name.
                auto placeholder = model->bodyType() == 2 ? UIImage::imageNamed("user")
                                                          : (model->failImageName().empty()
                                                                 ? nullptr
                                                                 : UIImage::imageNamed(model->failImageName()));
                ImageLoader::setImageWithURL(target, model->fileURLPath(), placeholder, ImageLoaderRefreshCached);
            }
            break;
        }
        case 4:
            if (bubbleView->locationLabel) bubbleView->locationLabel->setText(model->address());
            break;
        case 5: {
            if (bubbleView->voiceImageView) {
                bubbleView->voiceImageView->setImage(
                    UIImage::imageNamed(sent ? "chat_sender_audio_playing_full" : "chat_receiver_audio_playing_full"));
                // Set before startAnimating below, which plays whatever frames are installed at
                // that time.
                bubbleView->voiceImageView->setAnimationImages(sent ? sendMessageVoiceAnimationImages_
                                                                    : recvMessageVoiceAnimationImages_);
            }
            // The unread mark is for received voices. It disappears once the model counts as
            // played, the flag prepareMessageAudioModel sets when playback starts.
            if (!sent && bubbleView->isReadView) bubbleView->isReadView->setHidden(model->isMediaPlayed());
            if (bubbleView->voiceImageView) {
                // The stop is needed as much as the start: a reused cell may still be animating
                // for the previous message.
                if (model->isMediaPlaying())
                    bubbleView->voiceImageView->startAnimating();
                else
                    bubbleView->voiceImageView->stopAnimating();
            }
            if (bubbleView->voiceDurationLabel) {
                char text[32];
                // The cast drops any fraction, so a duration of 7 is shown as 7''.
                std::snprintf(text, sizeof text, "%d''", static_cast<int>(model->mediaDuration()));
                bubbleView->voiceDurationLabel->setText(text);
            }
            break;
        }
        case 6:
            if (bubbleView->fileIconView) bubbleView->fileIconView->setImage(UIImage::imageNamed(model->fileIconName()));
            if (bubbleView->fileNameLabel) bubbleView->fileNameLabel->setText(model->fileName());
            if (bubbleView->fileSizeLabel) bubbleView->fileSizeLabel->setText(model->fileSizeDes());
            break;
        default:
            break;
    }
}

// The value is kept even before the button exists, as _setupConstraints reads the field.
// Afterwards only the width constraint is exchanged, and the height follows it. The next two
// setters work the same way.
void VelkMessageCell::setStatusSize(double v) {
    statusSize_ = v;
    if (statusButton) replaceConstraint(statusWidthConstraint, cellWidth(statusButton, v));
}

void VelkMessageCell::setActivitySize(double v) {
    activitySize_ = v;
    if (activity) replaceConstraint(activtiyWidthConstraint, cellWidth(activity, v));
}

void VelkMessageCell::setBubbleMaxWidth(double v) {
    bubbleMaxWidth_ = v;
    // The relation must be repeated here. With the default one the limit would turn into a fixed
    // width and short messages would get full-size bubbles.
    if (bubbleView) replaceConstraint(bubbleMaxWidthConstraint, cellWidth(bubbleView, v, NSLayoutRelationLessThanOrEqual));
}

// Serves as a signal to apply the margins again; the argument is unnamed because its value is not
// used. With the default values a received cell passes {8, 15, 8, 10} to the bubble and a sent one
// {8, 10, 8, 15}, whatever was given here.
void VelkMessageCell::setBubbleMargin(UIEdgeInsets) {
    // The cell's own direction: a cell is only ever bound to models of the direction it was
    // built for, and the class-wide values may arrive before its first model.
    const bool sent = model_ ? model_->isSender() : isSender_;
    bubbleMargin_ = sent ? rightBubbleMargin_ : leftBubbleMargin_;
    // Before the first setModel the building model answers whether the bubble is custom, so an
    // early margin goes to the right place.
    const Model& model = model_ ? model_ : buildingModel_;
    if (model && isCustomBubbleView(model)) {
        updateCustomBubbleViewMargin(bubbleMargin_, model);
        return;
    }
    if (!bubbleView) return;
    // Goes by the kind the cell was built for, not the bound model's, because only that kind's
    // sub-views exist in the bubble.
    switch (bodyType_) {
        case 1: bubbleView->updateTextMargin(bubbleMargin_); break;
        case 2: bubbleView->updateImageMargin(bubbleMargin_); break;
        case 3: bubbleView->updateVideoMargin(bubbleMargin_); break;
        case 4: bubbleView->updateLocationMargin(bubbleMargin_); break;
        case 5: bubbleView->updateVoiceMargin(bubbleMargin_); break;
        case 6: bubbleView->updateFileMargin(bubbleMargin_); break;
        default: break;
    }
}

// The pattern of all the font and colour setters below: the field keeps the value for a later
// setup, and the label is updated at once if it is there. It is null before setup and in cells of
// other kinds, which makes the call harmless for them.
void VelkMessageCell::setMessageTextFont(UIFont v) {
    messageTextFont_ = v;
    if (bubbleView && bubbleView->textLabel) bubbleView->textLabel->setFont(v);
}
void VelkMessageCell::setMessageTextColor(UIColor v) {
    messageTextColor_ = v;
    if (bubbleView && bubbleView->textLabel) bubbleView->textLabel->setTextColor(v);
}
void VelkMessageCell::setMessageLocationFont(UIFont v) {
    messageLocationFont_ = v;
    if (bubbleView && bubbleView->locationLabel) bubbleView->locationLabel->setFont(v);
}
void VelkMessageCell::setMessageLocationColor(UIColor v) {
    messageLocationColor_ = v;
    if (bubbleView && bubbleView->locationLabel) bubbleView->locationLabel->setTextColor(v);
}
void VelkMessageCell::setMessageVoiceDurationColor(UIColor v) {
    messageVoiceDurationColor_ = v;
    if (bubbleView && bubbleView->voiceDurationLabel) bubbleView->voiceDurationLabel->setTextColor(v);
}
void VelkMessageCell::setMessageVoiceDurationFont(UIFont v) {
    messageVoiceDurationFont_ = v;
    if (bubbleView && bubbleView->voiceDurationLabel) bubbleView->voiceDurationLabel->setFont(v);
}
void VelkMessageCell::setMessageFileNameColor(UIColor v) {
    messageFileNameColor_ = v;
    if (bubbleView && bubbleView->fileNameLabel) bubbleView->fileNameLabel->setTextColor(v);
}
void VelkMessageCell::setMessageFileNameFont(UIFont v) {
    messageFileNameFont_ = v;
    if (bubbleView && bubbleView->fileNameLabel) bubbleView->fileNameLabel->setFont(v);
}
void VelkMessageCell::setMessageFileSizeColor(UIColor v) {
    messageFileSizeColor_ = v;
    if (bubbleView && bubbleView->fileSizeLabel) bubbleView->fileSizeLabel->setTextColor(v);
}
void VelkMessageCell::setMessageFileSizeFont(UIFont v) {
    messageFileSizeFont_ = v;
    if (bubbleView && bubbleView->fileSizeLabel) bubbleView->fileSizeLabel->setFont(v);
}

// Reports a tap once it has ended. A null recognizer passes the check, so the method can also be
// called directly. A custom bubble reports for any type; otherwise types 2 to 6 do, and a tap on a
// plain text message is not passed on.
void VelkMessageCell::bubbleViewTapAction(const std::shared_ptr<UITapGestureRecognizer>& recognizer) {
    if (recognizer && recognizer->state() != UIGestureRecognizerStateEnded) return;
    const auto d = delegate();
    if (!d || !model_) return;
    if (isCustomBubbleView(model_)) {
        d->messageCellSelected(model_);
        return;
    }
    const auto type = model_->bodyType();
    if (type >= 2 && type <= 6) d->messageCellSelected(model_);
}

// Unlike the bubble, the avatar reports for every kind of message, as long as a model is bound.
void VelkMessageCell::avatarViewTapAction(const std::shared_ptr<UITapGestureRecognizer>& recognizer) {
    if (recognizer && recognizer->state() != UIGestureRecognizerStateEnded) return;
    if (const auto d = delegate(); d && model_) d->avatarViewSelcted(model_);
}

// Hands over the cell along with the model, so the delegate can tell which row was pressed without
// searching for it.
void VelkMessageCell::statusAction() {
    if (const auto d = delegate(); d && model_) d->statusButtonSelcted(model_, selfAs<VelkMessageCell>());
}
