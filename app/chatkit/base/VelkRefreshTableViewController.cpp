/*
 * Builds a full-size table with this screen as its delegate and data source, and attaches or
 * removes the refresh controls as their flags change. Pulling a control calls the matching trigger
 * method, which a subclass overrides to fetch rows; it must then call
 * tableViewDidFinishTriggerHeader to reload and close the control. The setters need the table, so
 * they attach a control only once viewDidLoad has run.
 */
#include "chatkit/base/VelkRefreshTableViewController.h"

#include <cstdlib>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/packages/RefreshFooter.h"
#include "platform/ui/packages/RefreshHeader.h"

using namespace ui;

std::shared_ptr<VelkRefreshTableViewController> VelkRefreshTableViewController::initWithStyle(UITableViewStyle style) {
    return makeWithStyle<VelkRefreshTableViewController>(style);
}

void VelkRefreshTableViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // Compared as a number: "10.3.1" reads as 10.3 and passes, whereas as text "10" would sort
    // before "7".
    if (std::atof(UIDevice::currentDevice()->systemVersion().c_str()) >= 7) setEdgesForExtendedLayout(UIRectEdgeNone);
    auto root = view();
    const CGSize size = root->frame().size;
    // The table takes its style at creation, so style_ has to be set before the view loads, as
    // makeWithStyle does.
    tableView = UITableView::initWithFrame(CGRectMake(0, 0, size.width, size.height), style_);
    tableView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    auto self = selfAs<VelkRefreshTableViewController>();
    tableView->setDelegate(self);
    tableView->setDataSource(self);
    tableView->setTableFooterView(defaultFooterView());
    root->addSubview(tableView);
    page_ = 0;
    // Set directly: no control is added or removed.
    showRefreshHeader_ = false;
    showRefreshFooter_ = false;
    showTableBlankView_ = false;
}

const std::shared_ptr<UIView>& VelkRefreshTableViewController::defaultFooterView() {
    if (!defaultFooterView_) defaultFooterView_ = UIView::initWithFrame(CGRect{});
    return defaultFooterView_;
}

void VelkRefreshTableViewController::setShowRefreshHeader(bool show) {
    // An unchanged flag returns here, so a second control is never stacked on the first.
    if (show == showRefreshHeader_) return;
    showRefreshHeader_ = show;
    // Before the view has loaded there is no table: the flag has no control behind it.
    if (show && tableView) {
        // The screen owns the control and the control keeps this block, so a strong capture would
        // form a cycle and neither would be freed.
        std::weak_ptr<VelkRefreshTableViewController> weak = selfAs<VelkRefreshTableViewController>();
        header_ = RefreshHeader::headerWithRefreshingBlock([weak] {
            auto self = weak.lock();
            if (!self) return;
            // The control is in its refreshing state when its action runs, and stays there
            // until tableViewDidFinishTriggerHeader ends it.
            self->tableViewDidTriggerHeaderRefresh();
        });
        header_->setLastUpdatedTimeHidden(true);
        tableView->addSubview(header_);
    } else if (!show && header_) {
        header_->removeFromSuperview();
        header_.reset();
    }
}

void VelkRefreshTableViewController::setShowRefreshFooter(bool show) {
    if (show == showRefreshFooter_) return;
    showRefreshFooter_ = show;
    if (show && tableView) {
        std::weak_ptr<VelkRefreshTableViewController> weak = selfAs<VelkRefreshTableViewController>();
        footer_ = RefreshFooter::footerWithRefreshingBlock([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->tableViewDidTriggerFooterRefresh();
        });
        tableView->addSubview(footer_);
    } else if (!show && footer_) {
        footer_->removeFromSuperview();
        footer_.reset();
    }
}

void VelkRefreshTableViewController::autoTriggerHeaderRefresh() {
    // Calls the action directly and does not put the control into its refreshing state.
    if (showRefreshHeader_) tableViewDidTriggerHeaderRefresh();
}

void VelkRefreshTableViewController::tableViewDidFinishTriggerHeader(bool isHeader, bool reload) {
    std::weak_ptr<VelkRefreshTableViewController> weak = selfAs<VelkRefreshTableViewController>();
    // Always queued, even from the main thread, so the reload happens after the caller returns.
    // The screen may be gone by then, or the control removed, hence the checks inside.
    platform::DispatchQueue::main()->async([weak, isHeader, reload] {
        auto self = weak.lock();
        if (!self) return;
        if (reload && self->tableView) self->tableView->reloadData();
        // The casts give both branches one type; a control that is not attached stays null.
        const std::shared_ptr<RefreshControl> control =
            isHeader ? std::static_pointer_cast<RefreshControl>(self->header_)
                     : std::static_pointer_cast<RefreshControl>(self->footer_);
        if (control) control->endRefreshing();
    });
}

std::shared_ptr<UITableViewCell> VelkRefreshTableViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                               const NSIndexPath&) {
    // None is created: a table without registered cells gives null here.
    return table->dequeueReusableCellWithIdentifier(kDefaultCellIdentifier);
}
