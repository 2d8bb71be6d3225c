/*
 * Shows and hides a results table over another screen's view according to two things: whether the
 * search is active and whether the bar has text. The bar's events change that state, and
 * showResults reads it afresh each time to place or remove the table. The table is made on first
 * use, so the data source and delegate are remembered here and handed over when it appears.
 */
#include "platform/ui/UISearchDisplayController.h"

#include "platform/ui/UIViewController.h"

namespace ui {

std::shared_ptr<UISearchDisplayController> UISearchDisplayController::initWithSearchBar(
    const std::shared_ptr<UISearchBar>& searchBar, const std::shared_ptr<UIViewController>& contents) {
    return make<UISearchDisplayController>(searchBar, contents);
}

void UISearchDisplayController::setUp(const std::shared_ptr<UISearchBar>& searchBar,
                                      const std::shared_ptr<UIViewController>& contents) {
    searchBar_ = searchBar;
    contents_ = contents;
    // Needs a shared pointer to this object, which is why make calls setUp after construction and
    // the constructor does not do it.
    if (searchBar_) searchBar_->setDelegate(selfAs<UISearchDisplayController>());
}

std::shared_ptr<UITableView> UISearchDisplayController::searchResultsTableView() {
    if (!resultsTable_) {
        resultsTable_ = UITableView::initWithFrame(CGRectMake(0, 0, 320, 480), UITableViewStylePlain);
        // Hands over what was set before the table existed; later changes are forwarded by the two
        // setters below.
        resultsTable_->setDataSource(dataSource_.lock());
        resultsTable_->setDelegate(tableDelegate_.lock());
    }
    return resultsTable_;
}

void UISearchDisplayController::setSearchResultsDataSource(const std::shared_ptr<UITableViewDataSource>& d) {
    dataSource_ = d;
    if (resultsTable_) resultsTable_->setDataSource(d);
}

void UISearchDisplayController::setSearchResultsDelegate(const std::shared_ptr<UITableViewDelegate>& d) {
    tableDelegate_ = d;
    if (resultsTable_) resultsTable_->setDelegate(d);
}

void UISearchDisplayController::setActive(bool active, bool animated) {
    if (active_ == active) return;
    auto self = selfAs<UISearchDisplayController>();
    auto d = delegate();
    if (active && d) d->searchDisplayControllerWillBeginSearch(self);
    // Set before showResults, which takes the table away when the search is not active.
    active_ = active;
    if (searchBar_) searchBar_->setShowsCancelButton(active, animated);
    if (active) {
        showResults();
        return;
    }
    if (resultsTable_) resultsTable_->removeFromSuperview();
    if (searchBar_)
        if (auto field = searchBar_->searchField()) field->resignFirstResponder();
    if (d) d->searchDisplayControllerDidEndSearch(self);
}

void UISearchDisplayController::showResults() {
    auto contents = contents_.lock();
    auto table = searchResultsTableView();
    // An active search with empty text also shows the screen's own content, so beginning to edit
    // does not yet cover it.
    if (!active_ || !contents || !searchBar_ || searchBar_->text().empty()) {
        table->removeFromSuperview();
        return;
    }
    auto view = contents->view();
    const CGRect bar = searchBar_->convertRectToView(searchBar_->bounds(), view);
    // The bar may sit in another view, so its bottom edge is converted into the screen's view.
    // With that edge at 64 in a view 480 high, the table starts at 64 and is 416 high; with the
    // edge at 500 the height is 0, not -20.
    const double top = CGRectGetMaxY(bar);
    table->setFrame(CGRectMake(0, top, view->bounds().size.width, std::max(0.0, view->bounds().size.height - top)));
    if (table->superview() != view) view->addSubview(table);
}

void UISearchDisplayController::searchBarTextDidBeginEditing(const Bar&) { setActive(true, true); }

void UISearchDisplayController::searchBarTextDidChange(const Bar&, const std::string& searchText) {
    auto d = delegate();
    const bool reload = d ? d->searchDisplayControllerShouldReloadTableForSearchString(selfAs<UISearchDisplayController>(),
                                                                                      searchText)
                                .value_or(true)
                          : true;
    // Placement follows the text whatever the delegate answers; a false answer only skips the
    // reload, leaving the rows for the delegate to refresh.
    showResults();
    if (reload) searchResultsTableView()->reloadData();
}

void UISearchDisplayController::searchBarCancelButtonClicked(const Bar&) {
    // The text is cleared here and not in setActive, so ending the search from code leaves the
    // text in the bar.
    if (searchBar_) searchBar_->setText("");
    setActive(false, true);
}

}  // namespace ui
