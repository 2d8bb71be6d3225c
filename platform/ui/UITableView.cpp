/*
 * Turns the data source's counts and the delegate's heights into cached section geometry, then
 * fills just the visible part with cells, headers and footers in the layout pass. loadGeometry
 * builds sections_, which the rect and layout methods read, so an index path has meaning only
 * against the last load. Cells travel from the data source into shown_ through layoutCells, and
 * out to pool_ through enqueue. Callbacks may reload the table in the middle of a pass, so
 * reloads_ acts as a generation number that the layout code compares after calling out, giving up
 * when it has moved.
 */
#include "platform/ui/UITableView.h"

#include <algorithm>

#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UISwipeGestureRecognizer.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINib.h"
#include "platform/ui/UITableViewHeaderFooterView.h"

namespace ui {

namespace {

// Spans that only touch an edge are out: with 100 to 200 visible, a row from 56 to 100 is not
// shown, one from 60 to 104 is. A height of zero gets its own test, since the general one would
// miss an empty row lying exactly on the top edge; at 100 it counts as in, at 200 as out.
bool intersects(double top, double height, CGRect visible) {
    const double minY = CGRectGetMinY(visible), maxY = CGRectGetMaxY(visible);
    if (height <= 0) return top >= minY && top < maxY;
    return top < maxY && top + height > minY;
}

}  // namespace

std::shared_ptr<UITableView> UITableView::initWithFrame(CGRect frame, UITableViewStyle style) {
    return makeView<UITableView>(frame, style);
}

void UITableView::initialize() {
    UIScrollView::initialize();
    setAlwaysBounceVertical(true);
    setBackgroundColor(style_ == UITableViewStyleGrouped ? UIColor::colorWithWhite(0.94, 1) : UIColor::whiteColor());
    auto swipe = UISwipeGestureRecognizer::initWithTarget(selfAs<UITableView>(), &UITableView::swiped);
    swipe->setDirection(UISwipeGestureRecognizerDirectionLeft);
    addGestureRecognizer(swipe);
}

// Held weakly, so the caller must keep the data source alive. A table not yet loaded reads its
// counts in the layout asked for here; a loaded one keeps its geometry until reloadData.
void UITableView::setDataSource(const std::shared_ptr<UITableViewDataSource>& dataSource) {
    dataSource_ = dataSource;
    setNeedsLayout();
}

void UITableView::setDelegate(const std::shared_ptr<UITableViewDelegate>& delegate) {
    delegate_ = delegate;
    // The base class keeps its own reference for scroll callbacks. The qualified name is needed,
    // as a plain call would come back to this method.
    UIScrollView::setDelegate(delegate);
    setNeedsLayout();
}

void UITableView::setBackgroundView(std::shared_ptr<UIView> view) { replaceSubview(backgroundView_, std::move(view), 0); }

// The same view again keeps its place in the tree (a field in it stays editing); its new
// height is read.
void UITableView::setTableHeaderView(std::shared_ptr<UIView> view) {
    if (view != tableHeaderView_ || !view || view->superview().get() != this) replaceSubview(tableHeaderView_, std::move(view));
    // The sections start below this view, so a loaded table works out their tops again. An
    // unloaded one does so at its first layout.
    if (loaded_) loadGeometry();
}

void UITableView::setTableFooterView(std::shared_ptr<UIView> view) {
    replaceSubview(tableFooterView_, std::move(view));
    if (loaded_) loadGeometry();
}

// ---- reuse ----

void UITableView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
    // An empty factory removes the registration. Cells already pooled under the identifier are
    // still handed out, because dequeuing looks in the pool first.
    if (factory)
        registered_[reuseIdentifier] = std::move(factory);
    else
        registered_.erase(reuseIdentifier);
}

void UITableView::registerNib(const std::shared_ptr<UINib>& nib, const std::string& reuseIdentifier) {
    if (!nib) {
        registerCell(reuseIdentifier, nullptr);
        return;
    }
    // The factory holds the nib by shared pointer, keeping it alive as long as the registration,
    // and instantiates it anew for each cell the pool cannot supply.
    registerCell(reuseIdentifier, [nib](const std::string& id) -> std::shared_ptr<UITableViewCell> {
        for (const auto& object : nib->instantiateWithOwner(nullptr))
            if (auto cell = std::dynamic_pointer_cast<UITableViewCell>(object)) return cell;
        diagnose("nib without a cell", nib->name() + " for " + id);
        return nullptr;
    });
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier) {
    if (auto it = pool_.find(reuseIdentifier); it != pool_.end() && !it->second.empty()) {
        auto cell = std::move(it->second.back());
        it->second.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    const auto reg = registered_.find(reuseIdentifier);
    if (reg == registered_.end()) return nullptr;
    auto cell = reg->second(reuseIdentifier);
    // Without an identifier, enqueue would drop the cell instead of pooling it, so it is given the
    // one it was asked by. A cell that brings its own keeps it and later goes to that pool.
    if (cell && cell->reuseIdentifier().empty()) cell->setReuseIdentifier(reuseIdentifier);
    return cell;
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier,
                                                                                const NSIndexPath& indexPath) {
    auto cell = dequeueReusableCellWithIdentifier(reuseIdentifier);
    if (!cell)
        diagnose("no cell registered", "\"" + reuseIdentifier + "\" dequeued for row " + indexPath.description());
    return cell;
}

std::size_t UITableView::pooledCellCount() const {
    std::size_t n = 0;
    for (const auto& [id, cells] : pool_) n += cells.size();
    return n;
}

// The caller must have taken the cell out of shown_ first, so that a callback that reloads the
// table does not enqueue it a second time.
void UITableView::enqueue(const NSIndexPath& indexPath, const std::shared_ptr<UITableViewCell>& cell) {
    cell->hideDeleteConfirmation();
    cell->removeFromSuperview();
    if (auto d = delegate()) d->tableViewDidEndDisplayingCellForRowAtIndexPath(selfAs<UITableView>(), cell, indexPath);
    // Pooled only after the delegate has heard, so a dequeue inside that callback cannot hand out
    // the very cell being reported. A cell without an identifier is simply let go.
    if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

// A delegate's view of another class, or one without an identifier, is not kept, and the delegate
// is asked for a view again when the section comes back.
void UITableView::recycleSectionView(const std::shared_ptr<UIView>& view) {
    view->removeFromSuperview();
    if (auto reusable = std::dynamic_pointer_cast<UITableViewHeaderFooterView>(view);
        reusable && !reusable->reuseIdentifier().empty())
        headerFooterPool_[reusable->reuseIdentifier()].push_back(reusable);
}

std::shared_ptr<UITableViewHeaderFooterView> UITableView::dequeueReusableHeaderFooterViewWithIdentifier(
    const std::string& reuseIdentifier) {
    // The subscript creates an empty pool for an unknown identifier, which then falls through to
    // the registered factories.
    auto& pool = headerFooterPool_[reuseIdentifier];
    if (!pool.empty()) {
        auto view = std::move(pool.back());
        pool.pop_back();
        view->prepareForReuse();
        return view;
    }
    const auto factory = headerFooterFactories_.find(reuseIdentifier);
    return factory == headerFooterFactories_.end() ? nullptr : factory->second(reuseIdentifier);
}

// ---- data ----

void UITableView::reloadData() {
    assertMainThread("reloadData");
    // A callback may drop the last outside reference to the table; this one keeps it alive until
    // the method returns.
    auto keep = selfAs<UITableView>();
    // Raised before any callback runs, so a layout pass further up the stack notices the reload
    // and stops.
    ++reloads_;
    // The geometry is new before the old cells leave: in didEndDisplaying the delegate sees the
    // new counts, while the index path it is given belongs to the old data.
    loadGeometry();
    // shown_ is emptied before the delegate hears of the cells, so a nested reload finds nothing
    // left to enqueue twice. The clear that follows is needed because a moved-from map has no
    // specified content.
    auto shown = std::move(shown_);
    shown_.clear();
    for (const auto& [indexPath, cell] : shown) enqueue(indexPath, cell);
    for (auto* views : {&headers_, &footers_}) {
        for (const auto& [section, view] : *views) recycleSectionView(view);
        views->clear();
    }
    // Index paths may name different rows after a reload, so the selection is dropped. The
    // delegate gets no didDeselect for it.
    selected_.clear();
    setNeedsLayout();
}

// Walks the sections from top to bottom with y as the running content height, asking for every
// count, title and height. It makes no cells.
void UITableView::loadGeometry() {
    loaded_ = true;
    auto self = selfAs<UITableView>();
    auto source = dataSource();
    auto d = delegate();
    // No data source gives 0 sections, an unimplemented count gives 1, and a negative answer is
    // raised to 0.
    const long count = source ? std::max(0L, source->numberOfSectionsInTableView(self).value_or(1)) : 0;
    double y = tableHeaderView_ ? tableHeaderView_->frame().size.height : 0;
    sections_.assign(std::size_t(count), {});
    for (long s = 0; s < count; ++s) {
        Section& section = sections_[std::size_t(s)];
        section.top = y;
        section.headerTitle = source->tableViewTitleForHeaderInSection(self, s);
        section.footerTitle = source->tableViewTitleForFooterInSection(self, s);
        // A height from the delegate wins, with negatives raised to 0, except that the automatic
        // value of -1 counts as no answer. With the default of 22, a plain section titled "A" gets
        // 22 and an untitled one 0, while a grouped one gets 22 either way. A plain header view
        // with neither title nor height therefore gets 0 and is not laid out.
        auto sized = [&](std::optional<double> asked, const std::optional<std::string>& title, double standard) {
            if (asked && *asked != UITableViewAutomaticDimension) return std::max(0.0, *asked);
            if (style_ == UITableViewStyleGrouped || (title && !title->empty())) return standard;
            return 0.0;
        };
        section.header = sized(d ? d->tableViewHeightForHeaderInSection(self, s) : std::nullopt, section.headerTitle,
                               sectionHeaderHeight_);
        section.footer = sized(d ? d->tableViewHeightForFooterInSection(self, s) : std::nullopt, section.footerTitle,
                               sectionFooterHeight_);
        const long rows = std::max(0L, source->tableViewNumberOfRowsInSection(self, s));
        double rowY = 0;
        section.rowTop.reserve(std::size_t(rows));
        section.rowHeight.reserve(std::size_t(rows));
        for (long r = 0; r < rows; ++r) {
            const auto asked = d ? d->tableViewHeightForRowAtIndexPath(self, {s, r}) : std::nullopt;
            const double h = asked && *asked != UITableViewAutomaticDimension ? std::max(0.0, *asked) : rowHeight_;
            // Row tops count from the section's first row, not from the top of the table. Heights
            // of 44, 60 and 44 give tops of 0, 44 and 104, and 148 for all the rows.
            section.rowTop.push_back(rowY);
            section.rowHeight.push_back(h);
            rowY += h;
        }
        // The next section starts where this one ends. Below a 50 point table header, a 22 point
        // section header and three rows of 44 without a footer end at 204.
        y = section.bottom();
    }
    if (tableFooterView_) y += tableFooterView_->frame().size.height;
    setContentSize({bounds().size.width, y});
    indexTitles_ = source ? source->sectionIndexTitlesForTableView(self).value_or(std::vector<std::string>{})
                          : std::vector<std::string>{};
}

long UITableView::numberOfSections() const { return long(sections_.size()); }

long UITableView::numberOfRowsInSection(long section) const {
    if (section < 0 || section >= numberOfSections()) return 0;
    return long(sections_[std::size_t(section)].rowTop.size());
}

bool UITableView::validIndexPath(const NSIndexPath& ip) const {
    // A section out of range has 0 rows, so it fails here too and the callers can index sections_
    // directly.
    return ip.row >= 0 && ip.row < numberOfRowsInSection(ip.section);
}

CGRect UITableView::rectForRowAtIndexPath(const NSIndexPath& ip) const {
    if (!validIndexPath(ip)) return CGRectZero;
    const Section& s = sections_[std::size_t(ip.section)];
    // In content coordinates: a section top of 50, a header of 22 and a row top of 44 put the row
    // at y 116.
    return CGRectMake(0, s.rowsTop() + s.rowTop[std::size_t(ip.row)], bounds().size.width, s.rowHeight[std::size_t(ip.row)]);
}

CGRect UITableView::rectForHeaderInSection(long section) const {
    if (section < 0 || section >= numberOfSections()) return CGRectZero;
    const Section& s = sections_[std::size_t(section)];
    // The header's resting place in the content. A pinned header may stand lower, where
    // layoutSectionViews puts it.
    return CGRectMake(0, s.top, bounds().size.width, s.header);
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const NSIndexPath& ip) const {
    const auto it = shown_.find(ip);
    return it == shown_.end() ? nullptr : it->second;
}

std::optional<NSIndexPath> UITableView::indexPathForCell(const std::shared_ptr<UITableViewCell>& cell) const {
    // Compares pointers over the shown cells only, so a cell that has gone to the pool has no
    // index path.
    for (const auto& [ip, c] : shown_)
        if (c == cell) return ip;
    return std::nullopt;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() const {
    std::vector<std::shared_ptr<UITableViewCell>> out;
    for (const auto& [ip, cell] : shown_) out.push_back(cell);
    return out;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const {
    std::vector<NSIndexPath> out;
    for (const auto& [ip, cell] : shown_) out.push_back(ip);
    return out;
}

std::shared_ptr<UIView> UITableView::headerViewForSection(long section) const {
    const auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second;
}

// ---- selection ----

std::optional<NSIndexPath> UITableView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    // With several rows selected this is the first in index path order.
    return *selected_.begin();
}

std::vector<NSIndexPath> UITableView::indexPathsForSelectedRows() const { return {selected_.begin(), selected_.end()}; }

void UITableView::selectRowAtIndexPath(const NSIndexPath& ip, bool, UITableViewScrollPosition) {
    if (!validIndexPath(ip)) return;
    // Loops over a copy, because deselecting erases from selected_ and would invalidate the
    // iterator.
    if (!allowsMultipleSelection_)
        for (const auto& other : std::vector(selected_.begin(), selected_.end()))
            if (other != ip) deselectRowAtIndexPath(other, false);
    // The set is what counts: a row off screen has no cell to mark, and layoutCells marks its cell
    // from the set when it scrolls in.
    selected_.insert(ip);
    if (auto cell = cellForRowAtIndexPath(ip)) cell->setSelected(true, false);
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath& ip, bool animated) {
    selected_.erase(ip);
    if (auto cell = cellForRowAtIndexPath(ip)) cell->setSelected(false, animated);
}

// Unlike selectRowAtIndexPath, this tells the delegate. With single selection, a tap on the row
// already selected changes nothing in the set but sends didSelect again.
void UITableView::cellTapped(const std::shared_ptr<UITableViewCell>& cell) {
    if (confirming_.lock()) {  // a tap anywhere puts the delete confirmation away
        hideDeleteConfirmation();
        return;
    }
    const auto ip = indexPathForCell(cell);
    if (!ip || !allowsSelection_) return;
    auto self = selfAs<UITableView>();
    auto d = delegate();
    const bool multiPick = editing_ && isMultiPick(*ip);
    // In editing mode only multi-pick rows react to a tap.
    if (editing_ && !multiPick) return;
    if ((allowsMultipleSelection_ || multiPick) && selected_.count(*ip)) {
        deselectRowAtIndexPath(*ip, false);
        if (d) d->tableViewDidDeselectRowAtIndexPath(self, *ip);
        return;
    }
    // A multi-pick leaves the other picks alone, even when the table itself allows a single
    // selection.
    if (!allowsMultipleSelection_ && !multiPick)
        for (const auto& other : std::vector(selected_.begin(), selected_.end()))
            if (other != *ip) {
                deselectRowAtIndexPath(other, false);
                if (d) d->tableViewDidDeselectRowAtIndexPath(self, other);
            }
    // Set and cell are updated before the delegate hears, so didSelect sees the new selection and
    // may deselect the row at once.
    selected_.insert(*ip);
    cell->setSelected(true, false);
    if (d) d->tableViewDidSelectRowAtIndexPath(self, *ip);
}

// ---- editing ----

void UITableView::setEditing(bool editing, bool animated) {
    // Comes before the early return, so a call that does not change the mode still puts an open
    // confirmation away.
    hideDeleteConfirmation();
    if (editing_ == editing) return;
    editing_ = editing;
    if (!editing)  // the picks of editing mode end with it
        for (const auto& ip : std::vector(selected_.begin(), selected_.end())) deselectRowAtIndexPath(ip, animated);
    for (const auto& [ip, cell] : shown_) {
        cell->setEditing(editing, animated);
        // The editing style is asked for only when entering the mode; on leaving, the first
        // operand is already false.
        cell->setShowsPickControl(editing && isMultiPick(ip));
    }
    setNeedsLayout();
}

bool UITableView::canEditRowAtIndexPath(const NSIndexPath& ip) {
    auto source = dataSource();
    // The path is checked first, so the data source is never asked about a row the table does not
    // have.
    return source && validIndexPath(ip) && source->tableViewCanEditRowAtIndexPath(selfAs<UITableView>(), ip).value_or(false);
}

UITableViewCellEditingStyle UITableView::editingStyleForRowAtIndexPath(const NSIndexPath& ip) {
    // The delegate is asked only about rows the data source lets edit; without an answer from it,
    // such rows can be deleted.
    if (!canEditRowAtIndexPath(ip)) return UITableViewCellEditingStyleNone;
    auto d = delegate();
    return d ? d->tableViewEditingStyleForRowAtIndexPath(selfAs<UITableView>(), ip).value_or(UITableViewCellEditingStyleDelete)
             : UITableViewCellEditingStyleDelete;
}

// The paths are not used: the whole table is loaded again from the data source, which also clears
// the selection. Inside a batch this is only noted, for endUpdates to carry out.
void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>&, UITableViewRowAnimation animation) {
    assertMainThread("deleteRowsAtIndexPaths");
    lastRowAnimation_ = animation;
    if (updateDepth_ > 0)
        updatePending_ = true;
    else
        reloadData();
}

void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation) {
    deleteRowsAtIndexPaths(indexPaths, animation);
}

void UITableView::beginUpdates() {
    assertMainThread("beginUpdates");
    ++updateDepth_;
}

void UITableView::endUpdates() {
    assertMainThread("endUpdates");
    // The order of the tests matters: the depth is checked before it is lowered, so an extra
    // endUpdates cannot take it below 0. For two begins, a delete and two ends, the first end
    // lowers the depth to 1 and returns, and the second reaches 0 and reloads once. A batch
    // without changes reloads nothing.
    if (updateDepth_ == 0 || --updateDepth_ > 0 || !updatePending_) return;
    // Cleared before the reload, so a batch opened and closed by one of its callbacks does not
    // reload again on account of this one.
    updatePending_ = false;
    reloadData();
}

bool UITableView::isMultiPick(const NSIndexPath& ip) {
    return editingStyleForRowAtIndexPath(ip) == (UITableViewCellEditingStyleInsert | UITableViewCellEditingStyleDelete);
}

std::optional<NSIndexPath> UITableView::indexPathForDeleteConfirmation() const {
    const auto cell = confirming_.lock();
    // The row is looked up afresh from the cell, so there is none once the cell has left shown_.
    return cell ? indexPathForCell(cell) : std::nullopt;
}

void UITableView::hideDeleteConfirmation() {
    if (auto cell = confirming_.lock()) cell->hideDeleteConfirmation();
    confirming_.reset();
}

void UITableView::swiped(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // Taken in the table's own coordinates, which the cell frames use as well.
    const CGPoint at = recognizer->locationInView(selfAs<UIView>());
    for (const auto& [ip, cell] : shown_)
        if (CGRectContainsPoint(cell->frame(), at)) {
            cellSwipedLeft(cell);
            return;
        }
}

void UITableView::cellSwipedLeft(const std::shared_ptr<UITableViewCell>& cell) {
    const auto ip = indexPathForCell(cell);
    // Any earlier confirmation goes first, even if this row turns out not to be deletable, so at
    // most one row shows the button.
    hideDeleteConfirmation();
    if (!ip || editing_ || editingStyleForRowAtIndexPath(*ip) != UITableViewCellEditingStyleDelete) return;
    auto confirmation = makeView<UITableViewCellDeleteConfirmationView>(CGRectZero);
    confirmation->setBackgroundColor(UIColor::redColor());
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setTitle(std::string("Delete"), UIControlStateNormal);
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    button->addTarget(selfAs<UITableView>(), &UITableView::deleteConfirmed, UIControlEventTouchUpInside);
    confirmation->addSubview(button);
    cell->showDeleteConfirmation(confirmation);
    // Held weakly, so the confirmation does not keep a cell alive that the table has let go.
    confirming_ = cell;
}

void UITableView::deleteConfirmed(const std::shared_ptr<UIButton>&) {
    auto self = selfAs<UITableView>();
    const auto cell = confirming_.lock();
    // The row is found before the confirmation is hidden, since hiding resets confirming_, and at
    // the time of the press, since it is not stored at the swipe.
    const auto row = cell ? indexPathForCell(cell) : std::nullopt;
    hideDeleteConfirmation();
    if (!row) return;
    // The table removes nothing itself. The row stays until the data source drops it and calls
    // deleteRowsAtIndexPaths or reloadData.
    if (auto source = dataSource()) source->tableViewCommitEditingStyleForRowAtIndexPath(self, UITableViewCellEditingStyleDelete, *row);
}

namespace {

// The section index at the table's right edge: one label per title; a tap picks the title
// under the finger.
class UITableViewIndex : public UIView {
public:
    std::function<void(long)> onTap;
    void touchesBegan(const UITouchSet&, const std::shared_ptr<UIEvent>&) override {}
    void touchesEnded(const UITouchSet& touches, const std::shared_ptr<UIEvent>&) override {
        if (touches.empty() || subviews().empty() || !onTap) return;
        const CGPoint at = (*touches.begin())->locationInView(selfAs<UIView>());
        // The labels run downwards in title order, so the first one ending below the finger is the
        // one touched. With labels 14 high, y 30 passes the ends at 14 and 28 and picks index 2. A
        // point above the first label picks the first, one below the last picks the last.
        for (std::size_t i = 0; i < subviews().size(); ++i)
            if (at.y < CGRectGetMaxY(subviews()[i]->frame())) {
                onTap(long(i));
                return;
            }
        onTap(long(subviews().size()) - 1);
    }
};

}  // namespace

void UITableView::sectionIndexTitleTapped(long index) {
    if (index < 0 || index >= long(indexTitles_.size())) return;
    auto self = selfAs<UITableView>();
    auto source = dataSource();
    const long section = source ? source->tableViewSectionForSectionIndexTitleAtIndex(self, indexTitles_[std::size_t(index)], index)
                                      .value_or(index)
                                : index;
    // The data source may answer with any number, so the section is checked before it is used as
    // an index.
    if (section < 0 || section >= numberOfSections()) return;
    // Keeps the table from scrolling past its end: with 1000 of content in a height of 400, a
    // section at 800 scrolls to 600. Content shorter than the table gives 0.
    const double maxY = std::max(0.0, contentSize().height - bounds().size.height);
    setContentOffset({contentOffset().x, std::min(sections_[std::size_t(section)].top, maxY)});
}

void UITableView::layoutSectionIndex(CGRect visible) {
    if (indexTitles_.empty()) {
        if (indexView_) indexView_->removeFromSuperview();
        indexView_.reset();
        return;
    }
    constexpr double kIndexWidth = 16, kTitleHeight = 14;
    if (!indexView_) {
        auto view = makeView<UITableViewIndex>(CGRectZero);
        // The table owns the index view and the view owns this callback, so a strong capture would
        // form a cycle and neither would be freed.
        std::weak_ptr<UITableView> weakSelf = selfAs<UITableView>();
        view->onTap = [weakSelf](long i) {
            if (auto self = weakSelf.lock()) self->sectionIndexTitleTapped(i);
        };
        indexView_ = view;
    }
    const double height = kTitleHeight * double(indexTitles_.size());
    // The visible origin moves with scrolling, so the view is placed again in each pass to seem to
    // stand still. With 480 visible from y 300, ten titles take 140 and start at 470; a list
    // taller than the table starts at its top edge.
    const double top = CGRectGetMinY(visible) + std::max(0.0, (visible.size.height - height) / 2);
    indexView_->setFrame(CGRectMake(CGRectGetMaxX(visible) - kIndexWidth, top, kIndexWidth, height));
    auto subviews = indexView_->subviews();
    // Labels are rebuilt only when the titles differ, which spares making new views in every
    // layout pass.
    bool same = subviews.size() == indexTitles_.size();
    for (std::size_t i = 0; same && i < subviews.size(); ++i) {
        auto label = std::dynamic_pointer_cast<UILabel>(subviews[i]);
        same = label && label->text() == indexTitles_[i];
    }
    if (!same) {
        for (const auto& v : subviews) v->removeFromSuperview();
        for (std::size_t i = 0; i < indexTitles_.size(); ++i) {
            auto label = makeView<UILabel>(CGRectMake(0, kTitleHeight * double(i), kIndexWidth, kTitleHeight));
            label->setText(indexTitles_[i]);
            label->setFont(UIFont::boldSystemFontOfSize(10));
            label->setTextAlignment(NSTextAlignmentCenter);
            indexView_->addSubview(label);
        }
    }
    // Applied outside the rebuild, since the colour can change while the titles stay the same.
    const UIColor colour = sectionIndexColor_.value_or(UIColor::colorWithRed(0, 0.48, 1, 1));
    for (const auto& v : indexView_->subviews())
        if (auto label = std::dynamic_pointer_cast<UILabel>(v)) label->setTextColor(colour);
    addSubview(indexView_);  // above the rows and headers
}

// ---- layout ----

void UITableView::layoutSubviews() {
    auto keep = selfAs<UITableView>();
    if (!loaded_) loadGeometry();
    const CGRect visible = bounds();
    const double width = visible.size.width;
    // A new table width does not change the row heights here, so the content width follows without
    // asking the delegate again.
    if (contentSize().width != width) setContentSize({width, contentSize().height});
    if (backgroundView_) backgroundView_->setFrame(visible);
    if (tableHeaderView_) {
        const CGRect f = tableHeaderView_->frame();
        tableHeaderView_->setFrame(CGRectMake(0, 0, width, f.size.height));
    }
    if (tableFooterView_) {
        const CGRect f = tableFooterView_->frame();
        // The footer follows the last section, or the table header when there are no sections.
        const double top = sections_.empty() ? (tableHeaderView_ ? tableHeaderView_->frame().size.height : 0)
                                             : sections_.back().bottom();
        tableFooterView_->setFrame(CGRectMake(0, top, width, f.size.height));
    }
    const auto reloads = reloads_;
    layoutCells(visible);
    if (reloads != reloads_) return;  // a callback reloaded: the next pass lays out afresh
    layoutSectionViews(visible, true);
    if (reloads != reloads_) return;
    layoutSectionViews(visible, false);
    if (reloads != reloads_) return;
    layoutSectionIndex(visible);
}

// Works in three steps: find the rows in view, recycle the cells of the others, then ask for the
// rows still without a cell.
void UITableView::layoutCells(CGRect visible) {
    auto self = selfAs<UITableView>();
    const double minY = CGRectGetMinY(visible), maxY = CGRectGetMaxY(visible);
    std::vector<NSIndexPath> wanted;
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const Section& section = sections_[s];
        // Section tops never decrease, so sections above the view are skipped and the first whose
        // rows start below it ends the search.
        if (section.bottom() < minY) continue;
        if (section.rowsTop() >= maxY) break;
        const auto& tops = section.rowTop;
        // Finds the first row starting after the top edge and steps back one, as that row may
        // reach into view. With tops of 0, 44, 88 and 132 and the edge at 100, the search stops at
        // 132 and r becomes 2, the row from 88 to 132.
        auto first = std::upper_bound(tops.begin(), tops.end(), minY - section.rowsTop());
        std::size_t r = first == tops.begin() ? 0 : std::size_t(first - tops.begin()) - 1;
        for (; r < tops.size() && section.rowsTop() + tops[r] < maxY; ++r)
            if (intersects(section.rowsTop() + tops[r], section.rowHeight[r], visible))
                wanted.push_back({long(s), long(r)});
    }
    std::vector<std::pair<NSIndexPath, std::shared_ptr<UITableViewCell>>> leaving;
    for (auto it = shown_.begin(); it != shown_.end();) {
        // The binary search relies on wanted being sorted, which it is because the loops above add
        // sections and rows in ascending order.
        if (std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            ++it;
            continue;
        }
        leaving.emplace_back(*it);
        it = shown_.erase(it);
    }
    const auto reloads = reloads_;
    // Runs after the loop over shown_, as the delegate may call back into the table, and before
    // new cells are asked for, so the data source can dequeue these in the same pass.
    for (const auto& [ip, cell] : leaving) enqueue(ip, cell);  // the delegate hears of each
    if (reloads != reloads_) return;
    // New cells go just above the background view and so stay beneath the headers and the section
    // index.
    const std::size_t cellsAt = backgroundView_ ? 1 : 0;
    for (const auto& ip : wanted) {
        const CGRect rect = rectForRowAtIndexPath(ip);
        if (auto shown = cellForRowAtIndexPath(ip)) {
            shown->setFrame(rect);
            continue;
        }
        auto source = dataSource();
        auto cell = source ? source->tableViewCellForRowAtIndexPath(self, ip) : nullptr;
        // The data source reloaded while making the cell, so the cell belongs to a row of the old
        // data and is not shown.
        if (reloads != reloads_) return;
        if (!cell) {
            diagnose("no cell", className() + " got no cell for row " + ip.description());
            cell = UITableViewCell::initWithStyle(UITableViewCellStyleDefault, "");
        }
        cell->setFrame(rect);
        // A reused cell may still carry the state of its former row, so selection, editing and
        // pick control are set each time.
        cell->setSelected(selected_.count(ip) > 0, false);
        if (cell->isEditing() != editing_) cell->setEditing(editing_, false);
        cell->setShowsPickControl(editing_ && isMultiPick(ip));
        insertSubviewAtIndex(cell, cellsAt);
        // Entered before willDisplay, so the delegate can already find the cell by its row.
        shown_[ip] = cell;
        if (auto d = delegate()) d->tableViewWillDisplayCellForRowAtIndexPath(self, cell, ip);
        if (reloads != reloads_) return;
    }
}

std::shared_ptr<UIView> UITableView::makeSectionView(long section, bool header) {
    auto self = selfAs<UITableView>();
    if (auto d = delegate())
        if (auto view = header ? d->tableViewViewForHeaderInSection(self, section)
                               : d->tableViewViewForFooterInSection(self, section))
            return view;
    const Section& s = sections_[std::size_t(section)];
    const auto& title = header ? s.headerTitle : s.footerTitle;
    if (!title || title->empty()) return nullptr;
    // Title views are the table's own, reused like any other.
    constexpr const char* kTitleViewIdentifier = "UITableViewHeaderFooterView.title";
    auto view = dequeueReusableHeaderFooterViewWithIdentifier(kTitleViewIdentifier);
    // Reached when no title view waits in the pool and no factory is registered under this
    // identifier.
    if (!view) view = UITableViewHeaderFooterView::initWithReuseIdentifier(kTitleViewIdentifier);
    view->textLabel()->setText(*title);
    return view;
}

void UITableView::layoutSectionViews(CGRect visible, bool headers) {
    auto& shown = headers ? headers_ : footers_;
    const double width = visible.size.width;
    const auto reloads = reloads_;
    for (long s = 0; s < numberOfSections(); ++s) {
        const Section& section = sections_[std::size_t(s)];
        const double h = headers ? section.header : section.footer;
        double top = headers ? section.top : section.bottom() - section.footer;
        // Plain headers stay at the top of the visible rows while their section is under them.
        if (headers && style_ == UITableViewStylePlain)
            top = std::max(top, std::min(CGRectGetMinY(visible) + contentInset().top,
                                         section.bottom() - section.footer - h));
        const auto it = shown.find(s);
        if (h <= 0 || !intersects(top, h, visible)) {
            if (it != shown.end()) {
                recycleSectionView(it->second);
                shown.erase(it);
            }
            continue;
        }
        std::shared_ptr<UIView> view = it == shown.end() ? nullptr : it->second;
        if (!view) {
            view = makeSectionView(s, headers);
            // The reload has replaced sections_ and emptied this map, so section and it must not
            // be used any more.
            if (reloads != reloads_) return;
            // With nothing stored, the delegate is asked again in the next pass as long as the
            // section's header or footer area is in view.
            if (!view) continue;
            shown[s] = view;
        }
        view->setFrame(CGRectMake(0, top, width, h));
        // Headers are added again in each pass to stay above newly inserted cells, which matters
        // once they are pinned over rows. Footers do not overlap their rows, so adding them once
        // is enough.
        if (view->superview().get() != this || headers) addSubview(view);
    }
}

}  // namespace ui
