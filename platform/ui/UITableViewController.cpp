/*
 * Runs a screen whose view is a table, with the controller as its data source and delegate,
 * filling the table on first appearance and tidying its selection on later ones.
 */
#include "platform/ui/UITableViewController.h"

#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIScreen.h"

namespace ui {

std::shared_ptr<UITableViewController> UITableViewController::initWithStyle(UITableViewStyle style) {
    return makeController<UITableViewController>(style);
}

void UITableViewController::loadView() {
    if (SceneRegistry::shared().findNib(nibName())) {
        UIViewController::loadView();
        return;
    }
    auto table = UITableView::initWithFrame(UIScreen::mainScreen()->bounds(), tableStyle_);
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setTableView(table);
}

std::shared_ptr<UITableView> UITableViewController::tableView() {
    // Gives null when the view isn't a table, which viewWillAppear checks for.
    return std::dynamic_pointer_cast<UITableView>(view());
}

void UITableViewController::setTableView(const std::shared_ptr<UITableView>& table) {
    setView(table);
    // A null table still replaces the view, but there is nothing to connect.
    if (!table) return;
    auto self = std::static_pointer_cast<UITableViewController>(shared_from_this());
    table->setDataSource(self);
    table->setDelegate(self);
}

void UITableViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    auto table = tableView();
    if (!table) return;
    // Rows are loaded once; later appearances only deselect, so changed data needs its own
    // reloadData.
    if (!loadedOnce_) {
        loadedOnce_ = true;
        table->reloadData();
    } else if (clearsSelection_) {
        for (const auto& ip : table->indexPathsForSelectedRows()) table->deselectRowAtIndexPath(ip, animated);
    }
}

}  // namespace ui
