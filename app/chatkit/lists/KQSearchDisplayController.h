/*
 * Declares a search controller that answers its results table from its own state. The row count
 * comes from resultsSource_ and the editing style from editingStyle_, while cells, heights,
 * editability and taps go through the stored callbacks. The owner sets the callbacks, fills the
 * results and then reloads the table, in that order, so that the reload finds all of them in
 * place.
 */
#pragma once
// A search display controller that is its own results data source and delegate: the owner
// fills resultsSource, reloads the results table and answers cells, heights, editing and taps
// through the callbacks (each guarded by a lock, as owners may set them from anywhere). Without
// callbacks the results are empty rows of height 50 that cannot be edited. Main thread.
#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/UISearchDisplayController.h"

// The elements of resultsSource_ are opaque to this class, which only counts them. A cell or tap
// callback has to turn the index path into an element itself.
class KQSearchDisplayController : public ui::UISearchDisplayController,
                                  public ui::UITableViewDataSource,
                                  public ui::UITableViewDelegate {
public:
    using CellCallback =
        std::function<std::shared_ptr<ui::UITableViewCell>(const std::shared_ptr<ui::UITableView>&, const ui::NSIndexPath&)>;
    using BoolCallback = std::function<bool(const std::shared_ptr<ui::UITableView>&, const ui::NSIndexPath&)>;
    using HeightCallback = std::function<double(const std::shared_ptr<ui::UITableView>&, const ui::NSIndexPath&)>;
    using RowCallback = std::function<void(const std::shared_ptr<ui::UITableView>&, const ui::NSIndexPath&)>;

    // initWithSearchBar:contentsController:.
    static std::shared_ptr<KQSearchDisplayController> initWithSearchBar(
        const std::shared_ptr<ui::UISearchBar>& searchBar, const std::shared_ptr<ui::UIViewController>& contents);

    // Hands out the live vector, not a copy. A change shows in the row count at the table's next
    // query, but nothing here triggers a reload, so the owner must reload after changing it.
    std::vector<std::any>& resultsSource() { return resultsSource_; }
    ui::UITableViewCellEditingStyle editingStyle() const { return editingStyle_; }
    void setEditingStyle(ui::UITableViewCellEditingStyle style) { editingStyle_ = style; }

    // An empty function from a getter means that no callback is set, and passing an empty one to a
    // setter brings the default behaviour back.
    CellCallback cellForRowAtIndexPathCompletion() const;
    void setCellForRowAtIndexPathCompletion(CellCallback callback);
    BoolCallback canEditRowAtIndexPath() const;
    void setCanEditRowAtIndexPath(BoolCallback callback);
    HeightCallback heightForRowAtIndexPathCompletion() const;
    void setHeightForRowAtIndexPathCompletion(HeightCallback callback);
    RowCallback didSelectRowAtIndexPathCompletion() const;
    void setDidSelectRowAtIndexPathCompletion(RowCallback callback);
    RowCallback didDeselectRowAtIndexPathCompletion() const;
    void setDidDeselectRowAtIndexPathCompletion(RowCallback callback);

    // Results table.
    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 1; }
    // The section is ignored because only one is reported: three elements give three rows.
    long tableViewNumberOfRowsInSection(const Table&, long) override { return long(resultsSource_.size()); }
    Cell tableViewCellForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(const Table&,
                                                                                         const ui::NSIndexPath&) override {
        // Gives the same style for all rows. Whether a row can be edited at all is a separate
        // question, answered by tableViewCanEditRowAtIndexPath.
        return editingStyle_;
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    void tableViewDidDeselectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

private:
    std::vector<std::any> resultsSource_;
    ui::UITableViewCellEditingStyle editingStyle_ = ui::UITableViewCellEditingStyleDelete;
    // Mutable so that the const getters can lock it. It guards the callbacks declared below it,
    // but not the results or the editing style above.
    mutable std::mutex callbacksLock_;
    CellCallback cellForRow_;
    BoolCallback canEdit_;
    HeightCallback height_;
    RowCallback didSelect_, didDeselect_;
};
