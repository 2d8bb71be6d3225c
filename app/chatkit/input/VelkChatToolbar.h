#pragma once
// The input bar at the bottom of the chat screen: a strip with the voice button on the left,
// the text view (or, in voice mode, the hold-to-talk button over it) and the face and more
// buttons on the right, and under the strip the face panel, the action panel or the room the
// keyboard takes. Its bottom edge stays where it is placed: it grows upwards with the text
// (text view 36 to 150 high) and with what lies under the strip, and tells its delegate every
// new height. Five modes: idle, typing, voice, face, more (KQChatToolbarDelegate's screen
// sends what the bar hands it). Both send paths, the return key and the face panel's send
// button, hand the text with every inline face picture turned back into its escape text.
// Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chatkit/input/VelkChatBarMoreView.h"
#include "chatkit/input/VelkChatToolbarItem.h"
#include "chatkit/input/VelkFaceView.h"
#include "chatkit/input/VelkRecordView.h"
#include "chatkit/input/VelkTextView.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIView.h"

class KQChatToolbarDelegate {
public:
    virtual ~KQChatToolbarDelegate() = default;
    virtual void chatToolbarDidChangeFrameToHeight(double height) = 0;
    virtual void inputTextViewDidBeginEditing(const std::shared_ptr<VelkTextView>&) {}
    virtual void inputTextViewWillBeginEditing(const std::shared_ptr<VelkTextView>&) {}
    virtual void didSendText(const std::string&) {}
    virtual void didSendText(const std::string&, const platform::Value& /*ext*/) {}
    virtual void didStartRecordingVoiceAction(const std::shared_ptr<ui::UIView>&) {}
    virtual void didCancelRecordingVoiceAction(const std::shared_ptr<ui::UIView>&) {}
    virtual void didFinishRecoingVoiceAction(const std::shared_ptr<ui::UIView>&) {}
    virtual void didDragOutsideAction(const std::shared_ptr<ui::UIView>&) {}
    virtual void didDragInsideAction(const std::shared_ptr<ui::UIView>&) {}
    // The bar empties its text only for a delegate that takes the send: these say which of the
    // two send operations the delegate implements.
    virtual bool implementsDidSendText() const { return false; }
    virtual bool implementsDidSendTextWithExt() const { return false; }
};

class VelkChatToolbar : public ui::UIView, public ui::UITextViewDelegate, public KQFaceDelegate {
public:
    static std::shared_ptr<VelkChatToolbar> initWithFrame(ui::CGRect frame, double horizontalPadding,
                                                          double verticalPadding, double inputViewMinHeight,
                                                          double inputViewMaxHeight, std::int32_t type);
    static std::shared_ptr<VelkChatToolbar> initWithFrame(ui::CGRect frame, std::int32_t type);
    // Type 1.
    static std::shared_ptr<VelkChatToolbar> initWithFrame(ui::CGRect frame);
    static double defaultHeight() { return 46; }

    VelkChatToolbar(double horizontalPadding, double verticalPadding, double minHeight, double maxHeight,
                    std::int32_t type);
    ~VelkChatToolbar() override;
    void initialize() override;

    std::int32_t chatBarType() const { return chatBarType_; }
    double horizontalPadding() const { return horizontalPadding_; }
    double verticalPadding() const { return verticalPadding_; }
    double inputViewMinHeight() const { return inputViewMinHeight_; }
    double inputViewMaxHeight() const { return inputViewMaxHeight_; }

    std::shared_ptr<KQChatToolbarDelegate> delegate() const { return delegate_.lock(); }
    // The action panel takes the delegate too when it is one of its delegates.
    void setDelegate(const std::shared_ptr<KQChatToolbarDelegate>& delegate);

    const std::shared_ptr<VelkTextView>& inputTextView() const { return inputTextView_; }
    const std::vector<std::shared_ptr<VelkChatToolbarItem>>& leftItems() const { return leftItems_; }
    const std::vector<std::shared_ptr<VelkChatToolbarItem>>& rightItems() const { return rightItems_; }
    void setInputViewLeftItems(const std::vector<std::shared_ptr<VelkChatToolbarItem>>& items);
    void setInputViewRightItems(const std::vector<std::shared_ptr<VelkChatToolbarItem>>& items);

    const std::shared_ptr<ui::UIButton>& styleButton() const { return styleButton_; }
    const std::shared_ptr<ui::UIButton>& recordButton() const { return recordButton_; }
    const std::shared_ptr<ui::UIButton>& faceButton() const { return faceButton_; }
    const std::shared_ptr<ui::UIButton>& moreButton() const { return moreButton_; }
    const std::shared_ptr<ui::UIView>& toolbarView() const { return toolbarView_; }
    const std::shared_ptr<ui::UIImageView>& backgroundImageView() const { return backgroundImageView_; }
    const std::shared_ptr<ui::UIImageView>& toolbarBackgroundImageView() const { return toolbarBackgroundImageView_; }

    // Made on first access.
    std::shared_ptr<ui::UIView> faceView();
    std::shared_ptr<ui::UIView> moreView();
    std::shared_ptr<ui::UIView> recordView();
    void setFaceView(std::shared_ptr<ui::UIView> view);
    void setMoreView(std::shared_ptr<ui::UIView> view);
    void setRecordView(std::shared_ptr<ui::UIView> view) { recordView_ = std::move(view); }

    const std::shared_ptr<ui::UIView>& activityButtomView() const { return activityButtomView_; }
    bool isShowButtomView() const { return isShowButtomView_; }
    double previousTextViewContentHeight() const { return previousTextViewContentHeight_; }
    const std::vector<std::string>& defaultEmoji() const { return defaultEmoji_; }

    // The keyboard goes, the right buttons are deselected and the panel hidden.
    bool endEditing(bool force);
    void cancelTouchRecord();

    // KQFaceDelegate
    void selectedFacialView(const std::optional<std::string>& text, bool isDelete) override;
    void sendFace() override;
    void sendFaceWithEmotion(const std::string& name) override;

    // UITextViewDelegate
    std::optional<bool> textViewShouldBeginEditing(const TextView&) override;
    void textViewDidBeginEditing(const TextView&) override;
    void textViewDidEndEditing(const TextView&) override;
    std::optional<bool> textViewShouldChangeTextInRange(const TextView&, ui::NSRange, const std::string&) override;
    void textViewDidChange(const TextView&) override;

    // The text of the text view with every inline face picture as its escape text.
    std::string plainTextWithEscapes() const;

private:
    void setupSubviews();
    void layoutItems(const std::vector<std::shared_ptr<VelkChatToolbarItem>>& items, bool left);
    double contentHeightOf(const std::shared_ptr<VelkTextView>& view) const;
    void willShowInputTextViewToHeight(double height);
    void willShowBottomView(const std::shared_ptr<ui::UIView>& view);
    void willShowBottomHeight(double height);
    void keyboardWillChangeFrame(const platform::Value& info);
    void clearText();

    void styleButtonAction(const std::shared_ptr<ui::UIButton>& sender);
    void faceButtonAction(const std::shared_ptr<ui::UIButton>& sender);
    void moreButtonAction(const std::shared_ptr<ui::UIButton>& sender);
    void panelButtonAction(const std::shared_ptr<ui::UIButton>& button);
    void recordButtonTouchDown();
    void recordButtonTouchUpOutside();
    void recordButtonTouchUpInside();
    void recordDragOutside();
    void recordDragInside();

    std::int32_t chatBarType_;
    double horizontalPadding_, verticalPadding_, inputViewMinHeight_, inputViewMaxHeight_;
    std::weak_ptr<KQChatToolbarDelegate> delegate_;
    std::shared_ptr<VelkTextView> inputTextView_;
    std::vector<std::shared_ptr<VelkChatToolbarItem>> leftItems_, rightItems_;
    std::shared_ptr<ui::UIButton> styleButton_, recordButton_, faceButton_, moreButton_;
    std::shared_ptr<ui::UIView> faceView_, moreView_, recordView_;
    std::shared_ptr<ui::UIView> toolbarView_, activityButtomView_;
    std::shared_ptr<ui::UIImageView> backgroundImageView_, toolbarBackgroundImageView_;
    bool isShowButtomView_ = false;
    double previousTextViewContentHeight_ = 0;
    std::vector<std::string> defaultEmoji_;
    platform::NotificationCenter::ObserverToken keyboardObserver_ = 0;
};
