#pragma once
// The kit's table screen: one table filling the view, optional pull-down (header) and pull-up
// (footer) refresh controls whose actions subclasses override, a row list, a keyed row store
// and a page counter. The chat screen, the conversation list and the user list derive from it;
// they set the control flags in or after viewDidLoad, which resets them. Main thread.
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

namespace ui {
class RefreshFooter;
class RefreshHeader;
class UIBarButtonItem;
}  // namespace ui

class VelkRefreshTableViewController : public ui::UIViewController,
                                       public ui::UITableViewDataSource,
                                       public ui::UITableViewDelegate {
public:
    static constexpr double kDefaultRowHeight = 50;
    static constexpr const char* kDefaultCellIdentifier = "UITableViewCell";

    // initWithStyle: for the base; subclasses use makeWithStyle<T>.
    static std::shared_ptr<VelkRefreshTableViewController> initWithStyle(ui::UITableViewStyle style);
    template <class T, class... Args>
    static std::shared_ptr<T> makeWithStyle(ui::UITableViewStyle style, Args&&... args) {
        auto screen = std::make_shared<T>(std::forward<Args>(args)...);
        screen->style_ = style;
        screen->initialize();
        return screen;
    }

    void viewDidLoad() override;

    std::vector<std::shared_ptr<ui::UIBarButtonItem>> rightItems;
    std::shared_ptr<ui::UITableView> tableView;

    bool showRefreshHeader() const { return showRefreshHeader_; }
    void setShowRefreshHeader(bool show);
    bool showRefreshFooter() const { return showRefreshFooter_; }
    void setShowRefreshFooter(bool show);
    bool showTableBlankView() const { return showTableBlankView_; }
    void setShowTableBlankView(bool show) { showTableBlankView_ = show; }
    int page() const { return page_; }
    void setPage(int page) { page_ = page; }
    ui::UITableViewStyle style() const { return style_; }
    // Made on first use.
    const std::shared_ptr<ui::UIView>& defaultFooterView();
    std::vector<std::shared_ptr<ui::NSObject>>& dataArray() { return dataArray_; }
    std::map<std::string, std::shared_ptr<ui::NSObject>>& dataDictionary() { return dataDictionary_; }

    // The attached controls (null when not attached).
    const std::shared_ptr<ui::RefreshHeader>& refreshHeader() const { return header_; }
    const std::shared_ptr<ui::RefreshFooter>& refreshFooter() const { return footer_; }

    // Runs the header's action when a header is attached.
    void autoTriggerHeaderRefresh();
    // The controls' actions: empty here.
    virtual void tableViewDidTriggerHeaderRefresh() {}
    virtual void tableViewDidTriggerFooterRefresh() {}
    // On the main queue: reloads the table when asked, then ends the header's (isHeader) or
    // the footer's refreshing.
    void tableViewDidFinishTriggerHeader(bool isHeader, bool reload);

    // Defaults for subclasses: one section, no rows, a dequeued cell, row height 50.
    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 1; }
    long tableViewNumberOfRowsInSection(const Table&, long) override { return 0; }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table& table,
                                                                     const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override {
        return kDefaultRowHeight;
    }

private:
    ui::UITableViewStyle style_ = ui::UITableViewStylePlain;
    bool showRefreshHeader_ = false, showRefreshFooter_ = false, showTableBlankView_ = false;
    int page_ = 0;
    std::shared_ptr<ui::UIView> defaultFooterView_;
    std::vector<std::shared_ptr<ui::NSObject>> dataArray_;
    std::map<std::string, std::shared_ptr<ui::NSObject>> dataDictionary_;
    std::shared_ptr<ui::RefreshHeader> header_;
    std::shared_ptr<ui::RefreshFooter> footer_;
};
