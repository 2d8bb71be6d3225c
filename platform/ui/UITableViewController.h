#pragma once
// A screen whose view is a table filling the screen, with the screen as the table's data
// source and delegate (a nib registered under the screen's nib name may give the view
// instead). The first time it will appear the table loads; with clearsSelectionOnViewWillAppear
// (the default) each appearance deselects the selected rows. Subclasses take the style in
// their constructor and are made with makeController<T>(style). Main thread.
#include <memory>

#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

namespace ui {

class UITableViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    // initWithStyle:.
    static std::shared_ptr<UITableViewController> initWithStyle(UITableViewStyle style);
    explicit UITableViewController(UITableViewStyle style = UITableViewStylePlain) : tableStyle_(style) {}

    std::shared_ptr<UITableView> tableView();
    void setTableView(const std::shared_ptr<UITableView>& table);
    bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
    void setClearsSelectionOnViewWillAppear(bool v) { clearsSelection_ = v; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

private:
    UITableViewStyle tableStyle_;
    bool clearsSelection_ = true;
    bool loadedOnce_ = false;
};

}  // namespace ui
