#pragma once
// A text view with a grey placeholder that hides once text is typed and shows again when typing
// empties it; text set by code leaves the placeholder as it is until the next typed change.
// Main thread.
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextView.h"

class QQTextView : public ui::UITextView {
public:
    static std::shared_ptr<QQTextView> initWithFrame(ui::CGRect frame);
    ~QQTextView() override;
    void initialize() override;

    void setPlaceHolder(const std::string& text);
    const std::shared_ptr<ui::UILabel>& placeHolderLabel() const { return placeHolder_; }
    // Hides the placeholder exactly when the view holds text.
    void hidePlaceHolder();

private:
    std::shared_ptr<ui::UILabel> placeHolder_;
    platform::NotificationCenter::ObserverToken observer_ = 0;
};
