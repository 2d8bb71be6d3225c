#pragma once
// The post detail's comment bar: a ZTextView with a placeholder ("评论" at first) and a send
// button, enabled exactly while there is text. It keeps no text of its own: the delegate hears
// of the send button and of every typed change; its owner sets its frame (the bar lays its views
// out at each size) and its placeholder. ZTextView shows its placeholder label while it is
// empty, whether the text was typed or set by code. Main thread.
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextView.h"

class ZTextView : public ui::UITextView {
public:
    static std::shared_ptr<ZTextView> initWithFrame(ui::CGRect frame);
    void initialize() override;
    void layoutSubviews() override;

    const std::string& ZPlaceholder() const { return placeholder_; }
    void setZPlaceholder(const std::string& text);
    void setZPlaceholderColor(const ui::UIColor& color);
    void setFont(const std::optional<ui::UIFont>& font) override;
    const std::shared_ptr<ui::UILabel>& placeholderLabel() const { return label_; }

protected:
    void textChanged() override;

private:
    std::string placeholder_;
    std::shared_ptr<ui::UILabel> label_;
};

class SelfDynamicInputViewDelegate {
public:
    virtual ~SelfDynamicInputViewDelegate() = default;
    virtual void SelfDynamicInputViewSendClicked(const std::shared_ptr<ZTextView>&) {}
    virtual void SelfDynamicInputViewTextBeginChenge(const std::shared_ptr<ZTextView>&) {}
};

class SelfDynamicInputView : public ui::UIView {
public:
    static std::shared_ptr<SelfDynamicInputView> initWithFrame(ui::CGRect frame);
    ~SelfDynamicInputView() override;
    void initialize() override;
    void layoutSubviews() override;

    // Clears the text by code: the placeholder shows and send is disabled.
    void clearText();
    void sendInputText();
    void textIsChange();

    std::weak_ptr<SelfDynamicInputViewDelegate> delegate;
    std::shared_ptr<ui::UIView> backgroundView;
    std::shared_ptr<ZTextView> inputTextView;
    std::shared_ptr<ui::UIButton> sendButton;

private:
    platform::NotificationCenter::ObserverToken observer_ = 0;
};
