#pragma once
// The multiple-choice buddy picker of the group screens: the member's buddies in letter
// sections, any number ticked (also from a live search), the chosen ones as a strip of tiles
// along the bottom, and the new choices handed to the delegate on done. Locked names (the
// members of the group being edited) show chosen and cannot be un-chosen; done passes only
// the others. The delegate answers whether the screen closes. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "chatkit/lists/KQChooseViewController.h"
#include "platform/ui/UISearchDisplayController.h"

class AppSession;
class KQBuddy;
class KQSearchBar;
class KQSearchDisplayController;
namespace ui {
class UIScrollView;
}

class ContactSelectionViewController : public KQChooseViewController, public ui::UISearchDisplayDelegate {
public:
    using Buddy = std::shared_ptr<KQBuddy>;

    explicit ContactSelectionViewController(std::shared_ptr<AppSession> session,
                                            std::vector<std::string> blockSelectedUsernames = {});
    static std::shared_ptr<ContactSelectionViewController> make(std::shared_ptr<AppSession> session);
    static std::shared_ptr<ContactSelectionViewController> initWithBlockSelectedUsernames(
        std::shared_ptr<AppSession> session, std::vector<std::string> usernames);

    bool isBlockUsername(const std::string& username) const;
    const std::vector<Buddy>& contactsSource() const { return contactsSource_; }
    const std::vector<Buddy>& selectedContacts() const { return selectedContacts_; }
    const std::shared_ptr<ui::UIScrollView>& footerScrollView() const { return footerScrollView_; }
    const std::shared_ptr<ui::UIButton>& doneButton() const { return doneButton_; }
    const std::shared_ptr<KQSearchDisplayController>& searchController() const { return searchController_; }

    void viewDidLoad() override;
    void loadDataSource() override;
    void reloadFooterView();
    void doneAction(const std::shared_ptr<ui::NSObject>& sender) override;
    void back();

    std::optional<bool> tableViewCanEditRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    Cell tableViewCellForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    void tableViewDidDeselectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

    // The typed text starts a search; its results arrive later on main.
    std::optional<bool> searchDisplayControllerShouldReloadTableForSearchString(const Controller&,
                                                                               const std::string& text) override;
    void searchDisplayControllerDidEndSearch(const Controller&) override;

private:
    Buddy buddyAt(const ui::NSIndexPath& indexPath) const;
    bool isChosen(const Buddy& buddy) const;
    void choose(const Buddy& buddy);
    void unchoose(const Buddy& buddy);
    // The buddy's row in the main list, when it has a section.
    std::optional<ui::NSIndexPath> mainIndexPathOf(const Buddy& buddy);
    void applyResults(std::uint64_t generation, std::vector<Buddy> results);
    std::shared_ptr<ui::UITableViewCell> buddyCell(const std::shared_ptr<ui::UITableView>& table, const Buddy& buddy);

    std::shared_ptr<AppSession> session_;
    std::vector<Buddy> contactsSource_;
    std::vector<Buddy> selectedContacts_;
    std::vector<std::string> blockSelectedUsernames_;
    std::shared_ptr<KQSearchBar> searchBar_;
    std::shared_ptr<KQSearchDisplayController> searchController_;
    std::shared_ptr<ui::UIView> footerView_;
    std::shared_ptr<ui::UIScrollView> footerScrollView_;
    std::shared_ptr<ui::UIButton> doneButton_;
    std::uint64_t searchGeneration_ = 0, appliedGeneration_ = 0;
};
