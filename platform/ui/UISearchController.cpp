/*
 * Turns a search bar's events into one active flag and tells the delegate and the results updater
 * about it. Begin-editing and cancel both go through setActive, which returns early when the flag
 * already has the asked value, so a repeated event sends nothing twice. Text changes reach the
 * updater only while the flag is set.
 */
#include "platform/ui/UISearchController.h"

#include "platform/ui/UIViewController.h"

namespace ui {

std::shared_ptr<UISearchController> UISearchController::initWithSearchResultsController(
    const std::shared_ptr<UIViewController>& results) {
    auto controller = std::make_shared<UISearchController>();
    // Kept weakly, so the caller must keep the results screen alive.
    controller->results_ = results;
    return controller;
}

const std::shared_ptr<UISearchBar>& UISearchController::searchBar() {
    if (!bar_) {
        bar_ = UISearchBar::initWithFrame(CGRectMake(0, 0, 320, 44));
        bar_->setOwner(selfAs<UISearchController>());
    }
    return bar_;
}

void UISearchController::setActive(bool active) {
    if (active == active_) return;
    auto self = selfAs<UISearchController>();
    auto d = delegate();
    if (active) {
        if (d) d->willPresentSearchController(self);
        active_ = true;
        if (bar_) bar_->setShowsCancelButton(true, true);
        update();
        if (d) d->didPresentSearchController(self);
        return;
    }
    if (d) d->willDismissSearchController(self);
    // Cleared before the bar is touched: a text change reported while the field resigns or the
    // text is emptied is then ignored by searchBarTextDidChange, and the updater is asked once,
    // below, with the text already empty.
    active_ = false;
    if (bar_) {
        if (auto field = bar_->searchField()) field->resignFirstResponder();
        bar_->setText("");
        bar_->setShowsCancelButton(false, true);
    }
    update();
    if (d) d->didDismissSearchController(self);
}

void UISearchController::update() {
    if (auto u = searchResultsUpdater()) u->updateSearchResultsForSearchController(selfAs<UISearchController>());
}

void UISearchController::searchBarTextDidBeginEditing(const Bar&) { setActive(true); }

void UISearchController::searchBarTextDidChange(const Bar&, const std::string&) {
    if (active_) update();
}

void UISearchController::searchBarCancelButtonClicked(const Bar&) { setActive(false); }

}  // namespace ui
