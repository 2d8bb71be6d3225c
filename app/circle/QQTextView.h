#pragma once
// A text view with a grey placeholder that shows while the text is empty. Main thread.
#include <memory>
#include <string>

#include "platform/ui/UILabel.h"
#include "platform/ui/UITextView.h"

class QQTextView : public ui::UITextView {
public:
    static std::shared_ptr<QQTextView> initWithFrame(ui::CGRect frame);
    void initialize() override;

    void setPlaceHolder(const std::string& text);
    const std::shared_ptr<ui::UILabel>& placeHolderLabel() const { return placeHolder_; }

protected:
    void textChanged() override;

private:
    std::shared_ptr<ui::UILabel> placeHolder_;
};
