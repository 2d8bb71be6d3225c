/*
 * Shows columns of rows with one selected row in each. Row counts are read from the data source
 * lazily and cached until a reload, while titles and sizes are asked of the delegate during
 * layout. Selection changes only store the row and request layout, which fills the labels again.
 */
#include "platform/ui/UIPickerView.h"

#include <algorithm>

#include "platform/ui/Diagnostics.h"
#include "platform/ui/UILabel.h"

namespace ui {

std::shared_ptr<UIPickerView> UIPickerView::initWithFrame(CGRect frame) {
    // A missing height gets the default; the width is taken as given.
    if (frame.size.height <= 0) frame.size.height = kHeight;
    return makeView<UIPickerView>(frame);
}

void UIPickerView::setDataSource(const std::shared_ptr<UIPickerViewDataSource>& dataSource) {
    dataSource_ = dataSource;
    reloadAllComponents();
}

void UIPickerView::setDelegate(const std::shared_ptr<UIPickerViewDelegate>& delegate) {
    delegate_ = delegate;
    // The counts come from the data source, so a new delegate needs only a fresh layout.
    setNeedsLayout();
}

void UIPickerView::ensureLoaded() const {
    if (loaded_) return;
    // Set before the data source is called, so a callback that asks this picker for its counts
    // does not start loading again.
    loaded_ = true;
    auto source = dataSource();
    auto self = std::const_pointer_cast<UIPickerView>(selfAs<UIPickerView>());
    const long components = source ? std::max(0L, source->numberOfComponentsInPickerView(self)) : 0;
    rows_.assign(std::size_t(components), 0);
    // Resizing keeps the selections of columns that remain, and the clamp below fits them to the
    // new counts: row 7 of a column now holding 5 rows becomes 4.
    selected_.resize(std::size_t(components), 0);
    for (long c = 0; c < components; ++c) {
        // The source is not null here, since without one there are no components to loop over.
        rows_[std::size_t(c)] = std::max(0L, source->pickerViewNumberOfRowsInComponent(self, c));
        auto& sel = selected_[std::size_t(c)];
        sel = std::clamp(sel, 0L, std::max(0L, rows_[std::size_t(c)] - 1));
    }
}

long UIPickerView::numberOfRowsInComponent(long component) const {
    ensureLoaded();
    // An unknown component reads as having no rows, which lets callers reject a bad component and
    // a bad row with one range check.
    return component >= 0 && component < long(rows_.size()) ? rows_[std::size_t(component)] : 0;
}

long UIPickerView::selectedRowInComponent(long component) const {
    // An empty column stores 0 as its selection, so it is told apart here by its row count.
    if (numberOfRowsInComponent(component) == 0) return -1;
    return selected_[std::size_t(component)];
}

// Selects from code, without telling the delegate.
void UIPickerView::selectRow(long row, long component, bool) {
    const long rows = numberOfRowsInComponent(component);
    if (row < 0 || row >= rows) {
        diagnose("picker row out of range", "row " + std::to_string(row) + " of component " + std::to_string(component));
        return;
    }
    selected_[std::size_t(component)] = row;
    setNeedsLayout();
}

void UIPickerView::reloadAllComponents() {
    loaded_ = false;
    setNeedsLayout();
}

// Reloads every column; selections that still fit are kept.
void UIPickerView::reloadComponent(long) { reloadAllComponents(); }

bool UIPickerView::pickRow(long row, long component) {
    const long rows = numberOfRowsInComponent(component);
    if (row < 0 || row >= rows) {
        diagnose("picker row out of range", "row " + std::to_string(row) + " of component " + std::to_string(component));
        return false;
    }
    selected_[std::size_t(component)] = row;
    setNeedsLayout();
    // The row is stored first, so the delegate reads the new selection when it asks the picker.
    if (auto d = delegate()) d->pickerViewDidSelectRowInComponent(selfAs<UIPickerView>(), row, component);
    return true;
}

std::string UIPickerView::titleForRow(long row, long component) const {
    auto d = delegate();
    auto self = std::const_pointer_cast<UIPickerView>(selfAs<UIPickerView>());
    auto title = d ? d->pickerViewTitleForRowForComponent(self, row, component) : std::nullopt;
    return title.value_or("?");
}

void UIPickerView::layoutSubviews() {
    // The counts must be current before showRows, which reads rows_ directly.
    ensureLoaded();
    showRows();
}

// Per component, the selected row in the middle and up to two rows either side: five labels
// per component, made when the number of components changes (a layout pass that adds views
// runs again once), otherwise only filled and placed.
void UIPickerView::showRows() {
    constexpr long kShown = 5;
    const long components = numberOfComponents();
    // Labels lie column after column: two columns need 10, and the middle one of the second is 1 *
    // 5 + 2 = 7.
    if (long(labels_.size()) != components * kShown) {
        for (const auto& label : labels_) label->removeFromSuperview();
        labels_.clear();
        for (long i = 0; i < components * kShown; ++i) {
            auto label = UILabel::initWithFrame(CGRectZero);
            label->setTextAlignment(NSTextAlignmentCenter);
            addSubview(label);
            labels_.push_back(label);
        }
    }
    auto d = delegate();
    auto self = selfAs<UIPickerView>();
    const CGSize size = bounds().size;
    double x = 0;
    for (long c = 0; c < components; ++c) {
        const double width = d ? d->pickerViewWidthForComponent(self, c).value_or(size.width / double(components))
                               : size.width / double(components);
        const double rowHeight = d ? d->pickerViewRowHeightForComponent(self, c).value_or(kRowHeight) : kRowHeight;
        const long selected = selectedRowInComponent(c);
        for (long k = 0; k < kShown; ++k) {
            const auto& label = labels_[std::size_t(c * kShown + k)];
            // The middle label, k = 2, takes the selected row. With row 0 selected, the first two
            // labels would be rows -2 and -1 and are hidden.
            const long row = selected + k - kShown / 2;
            const bool shown = selected >= 0 && row >= 0 && row < rows_[std::size_t(c)];
            label->setHidden(!shown);
            if (!shown) continue;
            // In a picker 200 high with rows of 40, the selected row starts at 100 - 20 = 80 and
            // the next at 120.
            label->setFrame(CGRectMake(x, size.height / 2 - rowHeight / 2 + double(row - selected) * rowHeight, width, rowHeight));
            label->setText(titleForRow(row, c));
            label->setTextColor(row == selected ? UIColor::blackColor() : UIColor::grayColor());
        }
        // Adds the width actually used, so columns of different widths stand side by side without
        // gaps.
        x += width;
    }
}

}  // namespace ui
