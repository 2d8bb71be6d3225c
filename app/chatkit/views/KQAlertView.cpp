/*
 * Builds an alert that receives its own button taps and passes them on to a stored callback. Both
 * factories set up the callback, texts and delegate before any button can be tapped, and
 * showAlertWithTitle adds a check for usable buttons and the final show.
 */
#include "chatkit/views/KQAlertView.h"

std::shared_ptr<KQAlertView> KQAlertView::initWithTitle(const std::string& title, const std::string& message,
                                                        Completion completionBlock,
                                                        const std::optional<std::string>& cancelButtonTitle,
                                                        const std::vector<std::string>& otherButtonTitles) {
    auto alert = ui::makeView<KQAlertView>(ui::CGRectMake(0, 0, kWidth, 0));
    alert->blockCallback_ = std::move(completionBlock);
    alert->setTitle(title);
    alert->setMessage(message);
    alert->setDelegate(std::static_pointer_cast<KQAlertView>(alert));
    if (cancelButtonTitle && !cancelButtonTitle->empty()) {
        // Added before the others, which is what gives it the first index.
        const long index = alert->addButtonWithTitle(*cancelButtonTitle);
        alert->setCancelButtonIndex(index);
    }
    for (const auto& other : otherButtonTitles) {
        if (other.empty()) break;  // the list ends at its first empty entry
        alert->addButtonWithTitle(other);
    }
    return alert;
}

std::shared_ptr<KQAlertView> KQAlertView::showAlertWithTitle(const std::string& title, const std::string& message,
                                                             Completion completionBlock,
                                                             const std::optional<std::string>& cancelButtonTitle,
                                                             const std::vector<std::string>& otherButtonTitles) {
    const bool hasCancel = cancelButtonTitle && !cancelButtonTitle->empty();
    // The first entry alone decides, since an empty one ends the list: {"", "OK"} counts as no
    // further buttons.
    const bool hasOther = !otherButtonTitles.empty() && !otherButtonTitles.front().empty();
    if (!hasCancel && !hasOther) return nullptr;
    // The empty list keeps initWithTitle from adding the further buttons, which the loop below
    // does; passing them here too would show each twice.
    auto alert = initWithTitle(title, message, std::move(completionBlock), cancelButtonTitle, {});
    for (const auto& other : otherButtonTitles) {
        if (other.empty()) break;
        alert->addButtonWithTitle(other);
    }
    alert->show();
    return alert;
}

void KQAlertView::alertViewClickedButtonAtIndex(const Alert& alertView, long buttonIndex) {
    // An empty callback is allowed and the tap is then ignored. Callbacks should use the alert
    // passed in: capturing its shared_ptr would make the alert own itself.
    if (blockCallback_) blockCallback_(buttonIndex, alertView);
}
