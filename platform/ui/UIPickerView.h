#pragma once
// A picker: components of rows from its data source (asked when first needed), titles from its
// delegate. Each component
// shows its selected row (the middle label) with two rows either side. Every component starts
// at row 0; selectRow moves a selection and calls nothing, a user's pick (pickRow) moves it
// and calls the delegate's didSelect. Reloading keeps selections inside the row counts.
// Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIView.h"

namespace ui {

class UILabel;
class UIPickerView;

// The protocols' picker argument (one name for a class that adopts both).
using UIPickerViewRef = std::shared_ptr<UIPickerView>;

class UIPickerViewDataSource {
public:
    virtual ~UIPickerViewDataSource() = default;
    virtual long numberOfComponentsInPickerView(const UIPickerViewRef&) = 0;
    virtual long pickerViewNumberOfRowsInComponent(const UIPickerViewRef&, long component) = 0;
};

class UIPickerViewDelegate {
public:
    virtual ~UIPickerViewDelegate() = default;
    // nullopt: not implemented ("?" shows).
    virtual std::optional<std::string> pickerViewTitleForRowForComponent(const UIPickerViewRef&, long, long) { return std::nullopt; }
    virtual void pickerViewDidSelectRowInComponent(const UIPickerViewRef&, long, long) {}
    virtual std::optional<double> pickerViewRowHeightForComponent(const UIPickerViewRef&, long) { return std::nullopt; }
    virtual std::optional<double> pickerViewWidthForComponent(const UIPickerViewRef&, long) { return std::nullopt; }
};

class UIPickerView : public UIView {
public:
    static constexpr double kHeight = 216;
    static constexpr double kRowHeight = 32;

    static std::shared_ptr<UIPickerView> initWithFrame(CGRect frame);

    std::shared_ptr<UIPickerViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<UIPickerViewDataSource>& dataSource);
    std::shared_ptr<UIPickerViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIPickerViewDelegate>& delegate);
    bool showsSelectionIndicator() const { return showsSelectionIndicator_; }
    void setShowsSelectionIndicator(bool shows) { showsSelectionIndicator_ = shows; }

    long numberOfComponents() const { return long(rows_.size()); }
    long numberOfRowsInComponent(long component) const;
    // -1 for a component that does not exist or has no rows.
    long selectedRowInComponent(long component) const;
    void selectRow(long row, long component, bool animated);
    void reloadAllComponents();
    void reloadComponent(long component);

    // A user's pick: the selection moves and the delegate's didSelect runs. False (and
    // recorded) for a row or component that does not exist.
    bool pickRow(long row, long component);
    // The title shown for a row (the delegate's, "?" without one).
    std::string titleForRow(long row, long component) const;

    void layoutSubviews() override;

private:
    // Asks the data source on first need after a change of source or a reload.
    void ensureLoaded() const;
    void showRows();
    std::weak_ptr<UIPickerViewDataSource> dataSource_;
    std::weak_ptr<UIPickerViewDelegate> delegate_;
    mutable std::vector<long> rows_;      // per component
    mutable std::vector<long> selected_;  // per component
    mutable bool loaded_ = false;
    std::vector<std::shared_ptr<UILabel>> labels_;
    bool showsSelectionIndicator_ = false;
};

}  // namespace ui
