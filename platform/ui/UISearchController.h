#pragma once
// A search over a screen's own list: the controller owns a search bar and hears it before the
// bar's delegate. Beginning to edit makes it active (the bar shows its cancel button); every
// change of the text, and every change of active, asks the results updater to update. Made
// inactive (by the cancel button or setActive(false)) it ends the editing, clears the text and
// hides the cancel button; the delegate hears willDismiss before the updater and didDismiss
// after it. With no results screen the searching screen shows the results itself. Main thread.
#include <memory>
#include <string>

#include "platform/ui/NSObject.h"
#include "platform/ui/UISearchBar.h"

namespace ui {

class UISearchController;
class UIViewController;

class UISearchResultsUpdating {
public:
    virtual ~UISearchResultsUpdating() = default;
    virtual void updateSearchResultsForSearchController(const std::shared_ptr<UISearchController>&) {}
};

class UISearchControllerDelegate {
public:
    virtual ~UISearchControllerDelegate() = default;
    using Controller = std::shared_ptr<UISearchController>;
    virtual void willPresentSearchController(const Controller&) {}
    virtual void didPresentSearchController(const Controller&) {}
    virtual void willDismissSearchController(const Controller&) {}
    virtual void didDismissSearchController(const Controller&) {}
};

class UISearchController : public NSObject, public UISearchBarDelegate {
public:
    // initWithSearchResultsController: (null: the results show in the searching screen).
    static std::shared_ptr<UISearchController> initWithSearchResultsController(
        const std::shared_ptr<UIViewController>& results);

    const std::shared_ptr<UISearchBar>& searchBar();
    std::shared_ptr<UIViewController> searchResultsController() const { return results_.lock(); }
    std::shared_ptr<UISearchResultsUpdating> searchResultsUpdater() const { return updater_.lock(); }
    void setSearchResultsUpdater(const std::shared_ptr<UISearchResultsUpdating>& u) { updater_ = u; }
    std::shared_ptr<UISearchControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UISearchControllerDelegate>& d) { delegate_ = d; }
    bool dimsBackgroundDuringPresentation() const { return dims_; }
    void setDimsBackgroundDuringPresentation(bool v) { dims_ = v; }
    bool hidesNavigationBarDuringPresentation() const { return hidesBar_; }
    void setHidesNavigationBarDuringPresentation(bool v) { hidesBar_ = v; }

    bool isActive() const { return active_; }
    void setActive(bool active);

    // The bar's events.
    void searchBarTextDidBeginEditing(const Bar&) override;
    void searchBarTextDidChange(const Bar&, const std::string&) override;
    void searchBarCancelButtonClicked(const Bar&) override;

private:
    void update();

    std::shared_ptr<UISearchBar> bar_;
    std::weak_ptr<UIViewController> results_;
    std::weak_ptr<UISearchResultsUpdating> updater_;
    std::weak_ptr<UISearchControllerDelegate> delegate_;
    bool dims_ = true, hidesBar_ = true, active_ = false;
};

}  // namespace ui
