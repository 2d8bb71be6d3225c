#pragma once
// A table: a scroll view of sections of rows. reloadData asks the data source for the counts
// and the delegate for every height at once, sets the content size (table header, sections
// with their headers, rows and footers, table footer) and sends every shown cell to the reuse
// pool; the cells themselves are asked lazily in the layout pass, only for rows inside the
// visible bounds (then willDisplay), and rows that scroll out go to the pool of their reuse
// identifier (didEndDisplaying). A table that was never loaded loads at its first layout.
// Dequeuing hands out a pooled cell after prepareForReuse, else makes one from the class, nib
// or prototype registered for the identifier, else gives null (the index-path form records
// that). Section headers and footers: the delegate's view, else a header view with the data
// source's title; heights from the delegate, else sectionHeaderHeight/sectionFooterHeight
// where a title is given (plain style) or always (grouped style); plain headers stay pinned
// at the top while their section scrolls under them. A tap on a row selects it (the previous
// one is deselected first, with didDeselect) and calls didSelect; with multiple selection a
// tap on a selected row deselects it. Programmatic select/deselect call no delegate. The
// delegate is also the scroll view's delegate.
// Editing: a row the data source lets edit shows a delete confirmation
// (UITableViewCellDeleteConfirmationView, a "Delete" button) when swiped left while the table
// is not editing; its button commits the delete through the data source, and any other tap
// hides it. In editing mode, rows whose editing style is insert|delete (3) toggle their
// selection on a tap (a multi-pick, with the cell's pick circle); other rows do not select; leaving editing mode deselects
// every row. deleteRowsAtIndexPaths asks the
// data source again and keeps the animation it was given. A section index (the data source's
// titles) stands at the right edge; a tap on a title scrolls to its section. Main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/NSIndexPath.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITableViewCell.h"

namespace ui {

class UITableViewHeaderFooterView;

class UIButton;
class UIGestureRecognizer;
class UINib;
class UITableView;

enum UITableViewStyle { UITableViewStylePlain, UITableViewStyleGrouped };

enum UITableViewCellSeparatorStyle {
    UITableViewCellSeparatorStyleNone,
    UITableViewCellSeparatorStyleSingleLine,
    UITableViewCellSeparatorStyleSingleLineEtched,
};

enum UITableViewScrollPosition {
    UITableViewScrollPositionNone,
    UITableViewScrollPositionTop,
    UITableViewScrollPositionMiddle,
    UITableViewScrollPositionBottom,
};

enum UITableViewRowAnimation {
    UITableViewRowAnimationFade,
    UITableViewRowAnimationRight,
    UITableViewRowAnimationLeft,
    UITableViewRowAnimationTop,
    UITableViewRowAnimationBottom,
    UITableViewRowAnimationNone,
    UITableViewRowAnimationMiddle,
    UITableViewRowAnimationAutomatic = 100,
};

inline constexpr double UITableViewAutomaticDimension = -1;

// The argument types of both protocols (one base, so a class adopting both sees one name).
struct UITableViewProtocolTypes {
    using Table = std::shared_ptr<UITableView>;
    using Cell = std::shared_ptr<UITableViewCell>;
};

class UITableViewDataSource : public UITableViewProtocolTypes {
public:
    virtual ~UITableViewDataSource() = default;
    virtual long tableViewNumberOfRowsInSection(const Table&, long /*section*/) { return 0; }
    // Null is recorded and an empty cell shows.
    virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const NSIndexPath&) {
        return nullptr;
    }
    // nullopt: not implemented (one section).
    virtual std::optional<long> numberOfSectionsInTableView(const Table&) { return std::nullopt; }
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(const Table&, long) { return std::nullopt; }
    virtual std::optional<std::string> tableViewTitleForFooterInSection(const Table&, long) { return std::nullopt; }
    // nullopt: not implemented (no row can be edited).
    virtual std::optional<bool> tableViewCanEditRowAtIndexPath(const Table&, const NSIndexPath&) { return std::nullopt; }
    virtual void tableViewCommitEditingStyleForRowAtIndexPath(const Table&, UITableViewCellEditingStyle,
                                                              const NSIndexPath&) {}
    // nullopt: no section index.
    virtual std::optional<std::vector<std::string>> sectionIndexTitlesForTableView(const Table&) {
        return std::nullopt;
    }
    // nullopt: not implemented (the title's index is the section).
    virtual std::optional<long> tableViewSectionForSectionIndexTitleAtIndex(const Table&, const std::string&,
                                                                            long /*index*/) {
        return std::nullopt;
    }
};

class UITableViewDelegate : public UIScrollViewDelegate, public UITableViewProtocolTypes {
public:
    // nullopt: not implemented (the table's default applies).
    virtual std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath&) {
        return std::nullopt;
    }
    virtual std::optional<double> tableViewHeightForHeaderInSection(const Table&, long) { return std::nullopt; }
    virtual std::optional<double> tableViewHeightForFooterInSection(const Table&, long) { return std::nullopt; }
    // Null: none (a title header shows when the data source gives a title).
    virtual std::shared_ptr<UIView> tableViewViewForHeaderInSection(const Table&, long) { return nullptr; }
    virtual std::shared_ptr<UIView> tableViewViewForFooterInSection(const Table&, long) { return nullptr; }
    virtual void tableViewWillDisplayCellForRowAtIndexPath(const Table&, const Cell&, const NSIndexPath&) {}
    virtual void tableViewDidEndDisplayingCellForRowAtIndexPath(const Table&, const Cell&, const NSIndexPath&) {}
    virtual void tableViewDidSelectRowAtIndexPath(const Table&, const NSIndexPath&) {}
    virtual void tableViewDidDeselectRowAtIndexPath(const Table&, const NSIndexPath&) {}
    // nullopt: not implemented (delete).
    virtual std::optional<UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(const Table&,
                                                                                             const NSIndexPath&) {
        return std::nullopt;
    }
};

class UITableView : public UIScrollView {
public:
    using CellFactory = std::function<std::shared_ptr<UITableViewCell>(const std::string& reuseIdentifier)>;

    // initWithFrame:style:.
    static std::shared_ptr<UITableView> initWithFrame(CGRect frame, UITableViewStyle style = UITableViewStylePlain);
    explicit UITableView(UITableViewStyle style = UITableViewStylePlain) : style_(style) {}
    void initialize() override;

    UITableViewStyle style() const { return style_; }
    std::shared_ptr<UITableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<UITableViewDataSource>& dataSource);
    std::shared_ptr<UITableViewDelegate> delegate() const { return delegate_.lock(); }
    // Also the scroll view's delegate.
    void setDelegate(const std::shared_ptr<UITableViewDelegate>& delegate);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h) { rowHeight_ = h; }
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double h) { sectionHeaderHeight_ = h; }
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double h) { sectionFooterHeight_ = h; }
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double h) { estimatedRowHeight_ = h; }
    UITableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(UITableViewCellSeparatorStyle style) { separatorStyle_ = style; }
    const std::optional<UIColor>& separatorColor() const { return separatorColor_; }
    void setSeparatorColor(std::optional<UIColor> color) { separatorColor_ = std::move(color); }
    UIEdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(UIEdgeInsets insets) { separatorInset_ = insets; }
    const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<UIView> view);
    const std::shared_ptr<UIView>& tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<UIView> view);
    const std::shared_ptr<UIView>& tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(std::shared_ptr<UIView> view);
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool v) { allowsSelection_ = v; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool v) { allowsMultipleSelection_ = v; }

    // Editing.
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);
    void setEditing(bool editing) { setEditing(editing, false); }
    bool canEditRowAtIndexPath(const NSIndexPath& indexPath);
    UITableViewCellEditingStyle editingStyleForRowAtIndexPath(const NSIndexPath& indexPath);
    // The data source has already dropped the rows; the table follows it.
    void deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation);
    // A batch of row changes: inside it, deletes and reloads of rows wait for the outermost
    // endUpdates, which asks the data source again once.
    void beginUpdates();
    void endUpdates();
    // The data source has new content for the rows: they are asked again.
    void reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation);
    // The animation of the last insert, delete or reload of rows (nullopt: none yet).
    std::optional<UITableViewRowAnimation> lastRowAnimation() const { return lastRowAnimation_; }
    // The row whose delete confirmation shows, if any.
    std::optional<NSIndexPath> indexPathForDeleteConfirmation() const;
    // A user's left swipe across a shown cell (the table's swipe recogniser).
    void cellSwipedLeft(const std::shared_ptr<UITableViewCell>& cell);
    // The titles of the section index as last loaded (empty: none) and a user's tap on one.
    const std::vector<std::string>& sectionIndexTitles() const { return indexTitles_; }
    void sectionIndexTitleTapped(long index);
    // The index titles' colour (nullopt: the system blue).
    const std::optional<UIColor>& sectionIndexColor() const { return sectionIndexColor_; }
    void setSectionIndexColor(std::optional<UIColor> colour) {
        sectionIndexColor_ = std::move(colour);
        setNeedsLayout();
    }

    // Reuse.
    template <class T>
    void registerClass(const std::string& reuseIdentifier) {
        registerCell(reuseIdentifier, [](const std::string& id) { return makeCell<T>(UITableViewCellStyleDefault, id); });
    }
    // A prototype: the factory builds the cell (a storyboard's prototype cell made in code).
    void registerCell(const std::string& reuseIdentifier, CellFactory factory);
    // The nib's first top-level cell.
    void registerNib(const std::shared_ptr<UINib>& nib, const std::string& reuseIdentifier);
    // Section header and footer views: a view of the class is made when the pool is empty.
    using HeaderFooterFactory = std::function<std::shared_ptr<UITableViewHeaderFooterView>(const std::string&)>;
    template <class T>
    void registerClassForHeaderFooterViewReuseIdentifier(const std::string& reuseIdentifier) {
        headerFooterFactories_[reuseIdentifier] = [](const std::string& id) { return makeView<T>(CGRectMake(0, 0, 320, 22), id); };
    }
    // A pooled view after prepareForReuse, else a new one of the registered class, else null.
    std::shared_ptr<UITableViewHeaderFooterView> dequeueReusableHeaderFooterViewWithIdentifier(const std::string& reuseIdentifier);
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier);
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier,
                                                                       const NSIndexPath& indexPath);

    // Data.
    void reloadData();
    // How many times the rows were asked again (reloadData and row updates).
    unsigned long reloadCount() const { return reloads_; }
    long numberOfSections() const;
    long numberOfRowsInSection(long section) const;
    CGRect rectForRowAtIndexPath(const NSIndexPath& indexPath) const;
    CGRect rectForHeaderInSection(long section) const;
    // The shown cell of the row (null when it is not shown).
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const NSIndexPath& indexPath) const;
    std::optional<NSIndexPath> indexPathForCell(const std::shared_ptr<UITableViewCell>& cell) const;
    std::vector<std::shared_ptr<UITableViewCell>> visibleCells() const;
    std::vector<NSIndexPath> indexPathsForVisibleRows() const;
    // The shown header view of the section (null when none is shown).
    std::shared_ptr<UIView> headerViewForSection(long section) const;
    // Cells waiting in the reuse pools.
    std::size_t pooledCellCount() const;

    // Selection.
    std::optional<NSIndexPath> indexPathForSelectedRow() const;
    std::vector<NSIndexPath> indexPathsForSelectedRows() const;
    void selectRowAtIndexPath(const NSIndexPath& indexPath, bool animated, UITableViewScrollPosition position);
    void deselectRowAtIndexPath(const NSIndexPath& indexPath, bool animated);
    // A user's tap on a shown cell (the cell's touches).
    void cellTapped(const std::shared_ptr<UITableViewCell>& cell);

    void layoutSubviews() override;

private:
    void swiped(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    void deleteConfirmed(const std::shared_ptr<UIButton>& button);
    void hideDeleteConfirmation();
    bool isMultiPick(const NSIndexPath& indexPath);
    void layoutSectionIndex(CGRect visible);
    struct Section {
        double top = 0, header = 0, footer = 0;
        std::vector<double> rowTop, rowHeight;
        std::optional<std::string> headerTitle, footerTitle;
        double rowsTop() const { return top + header; }
        double bottom() const { return rowsTop() + (rowTop.empty() ? 0 : rowTop.back() + rowHeight.back()) + footer; }
    };
    void loadGeometry();
    void enqueue(const NSIndexPath& indexPath, const std::shared_ptr<UITableViewCell>& cell);
    void layoutCells(CGRect visible);
    void layoutSectionViews(CGRect visible, bool headers);
    std::shared_ptr<UIView> makeSectionView(long section, bool header);
    bool validIndexPath(const NSIndexPath& indexPath) const;

    UITableViewStyle style_;
    std::weak_ptr<UITableViewDataSource> dataSource_;
    std::weak_ptr<UITableViewDelegate> delegate_;
    double rowHeight_ = 44, sectionHeaderHeight_ = 22, sectionFooterHeight_ = 22, estimatedRowHeight_ = 0;
    UITableViewCellSeparatorStyle separatorStyle_ = UITableViewCellSeparatorStyleSingleLine;
    std::optional<UIColor> separatorColor_;
    UIEdgeInsets separatorInset_{0, 15, 0, 0};
    std::shared_ptr<UIView> backgroundView_, tableHeaderView_, tableFooterView_;
    bool allowsSelection_ = true, allowsMultipleSelection_ = false;

    bool loaded_ = false;
    unsigned long reloads_ = 0;
    std::vector<Section> sections_;
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> shown_;
    std::map<long, std::shared_ptr<UIView>> headers_, footers_;
    std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> pool_;
    std::map<std::string, CellFactory> registered_;
    std::map<std::string, std::vector<std::shared_ptr<UITableViewHeaderFooterView>>> headerFooterPool_;
    std::map<std::string, HeaderFooterFactory> headerFooterFactories_;
    // A section view that left the screen: off the table, into the pool when it has an identifier.
    void recycleSectionView(const std::shared_ptr<UIView>& view);
    std::set<NSIndexPath> selected_;
    bool editing_ = false;
    std::optional<UITableViewRowAnimation> lastRowAnimation_;
    int updateDepth_ = 0;
    bool updatePending_ = false;
    std::weak_ptr<UITableViewCell> confirming_;
    std::vector<std::string> indexTitles_;
    std::optional<UIColor> sectionIndexColor_;
    std::shared_ptr<UIView> indexView_;
};

}  // namespace ui
