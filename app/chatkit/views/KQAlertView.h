#pragma once
// An alert whose button taps go to a callback (button index, alert) instead of a delegate: the
// alert is its own delegate and keeps the callback for its life. The cancel button, when given,
// is index 0; the further buttons follow in order (from 0 without a cancel button). Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIAlertView.h"

class KQAlertView : public ui::UIAlertView, public ui::UIAlertViewDelegate {
public:
    using Completion = std::function<void(long buttonIndex, const std::shared_ptr<ui::UIAlertView>& alert)>;

    // The alert, shown; nullptr (and nothing shown) without a cancel title and further titles.
    static std::shared_ptr<KQAlertView> showAlertWithTitle(const std::string& title, const std::string& message,
                                                           Completion completionBlock,
                                                           const std::optional<std::string>& cancelButtonTitle,
                                                           const std::vector<std::string>& otherButtonTitles);
    // The alert, not yet shown.
    static std::shared_ptr<KQAlertView> initWithTitle(const std::string& title, const std::string& message,
                                                      Completion completionBlock,
                                                      const std::optional<std::string>& cancelButtonTitle,
                                                      const std::vector<std::string>& otherButtonTitles);

    void alertViewClickedButtonAtIndex(const Alert& alertView, long buttonIndex) override;

private:
    Completion blockCallback_;
};
