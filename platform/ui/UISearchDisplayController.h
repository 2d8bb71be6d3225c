#pragma once
// Runs a search over a screen: it is its search bar's delegate. Beginning to edit makes it
// active (the bar shows its cancel button); while active and the text is not empty the results
// table covers the screen's view below the bar. Each change of the text asks the delegate
// whether to reload the results (yes when it does not say), and the cancel button clears the
// text and ends the search. The results table's data source and delegate are the ones set
// here (weak), as is the delegate. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UISearchBar.h"
#include "platform/ui/UITableView.h"

namespace ui {

class UISearchDisplayController;
class UIViewController;

class UISearchDisplayDelegate {
public:
    virtual ~UISearchDisplayDelegate() = default;
    using Controller = std::shared_ptr<UISearchDisplayController>;
    virtual void searchDisplayControllerWillBeginSearch(const Controller&) {}
    virtual void searchDisplayControllerDidEndSearch(const Controller&) {}
    // nullopt: not implemented (reload).
    virtual std::optional<bool> searchDisplayControllerShouldReloadTableForSearchString(const Controller&,
                                                                                       const std::string&) {
        return std::nullopt;
    }
};

class UISearchDisplayController : public NSObject, public UISearchBarDelegate {
public:
    // initWithSearchBar:contentsController:.
    static std::shared_ptr<UISearchDisplayController> initWithSearchBar(const std::shared_ptr<UISearchBar>& searchBar,
                                                                        const std::shared_ptr<UIViewController>& contents);
    // Subclasses are made through make<T>(bar, contents) so the bar can be given its delegate.
    template <class T = UISearchDisplayController>
    static std::shared_ptr<T> make(const std::shared_ptr<UISearchBar>& searchBar,
                                   const std::shared_ptr<UIViewController>& contents) {
        auto controller = std::make_shared<T>();
        controller->setUp(searchBar, contents);
        return controller;
    }
    UISearchDisplayController() = default;

    const std::shared_ptr<UISearchBar>& searchBar() const { return searchBar_; }
    std::shared_ptr<UIViewController> searchContentsController() const { return contents_.lock(); }
    // Made on first use: a plain table.
    std::shared_ptr<UITableView> searchResultsTableView();
    std::shared_ptr<UITableViewDataSource> searchResultsDataSource() const { return dataSource_.lock(); }
    void setSearchResultsDataSource(const std::shared_ptr<UITableViewDataSource>& d);
    std::shared_ptr<UITableViewDelegate> searchResultsDelegate() const { return tableDelegate_.lock(); }
    void setSearchResultsDelegate(const std::shared_ptr<UITableViewDelegate>& d);
    std::shared_ptr<UISearchDisplayDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UISearchDisplayDelegate>& d) { delegate_ = d; }
    const std::string& searchResultsTitle() const { return resultsTitle_; }
    void setSearchResultsTitle(std::string title) { resultsTitle_ = std::move(title); }
    bool isActive() const { return active_; }
    void setActive(bool active, bool animated = false);

    // UISearchBarDelegate.
    void searchBarTextDidBeginEditing(const Bar&) override;
    void searchBarTextDidChange(const Bar&, const std::string& searchText) override;
    void searchBarCancelButtonClicked(const Bar&) override;

protected:
    void setUp(const std::shared_ptr<UISearchBar>& searchBar, const std::shared_ptr<UIViewController>& contents);

private:
    void showResults();

    std::shared_ptr<UISearchBar> searchBar_;
    std::weak_ptr<UIViewController> contents_;
    std::shared_ptr<UITableView> resultsTable_;
    std::weak_ptr<UITableViewDataSource> dataSource_;
    std::weak_ptr<UITableViewDelegate> tableDelegate_;
    std::weak_ptr<UISearchDisplayDelegate> delegate_;
    std::string resultsTitle_;
    bool active_ = false;
};

}  // namespace ui
