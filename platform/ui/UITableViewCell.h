#pragma once
// A table row's view. Built with a style and a reuse identifier (subclasses take both in their
// constructor and are made with makeCell<T>). The content view fills the cell left of the
// accessory; textLabel and imageView are made on first use, detailTextLabel exists in the
// value1 and subtitle styles only. Layout by style: the image at 15 points, centred
// vertically; the text after it; value1 puts the detail on the right, grey; subtitle puts it
// below the text, 12 points high. prepareForReuse runs when a table hands the cell out again.
// Selecting shows selectedBackgroundView (unless the selection style is none). A tap on the
// cell selects its row in its table. Main thread.
#include <memory>
#include <string>

#include "platform/ui/UIView.h"

namespace ui {

class UIImageView;
class UILabel;
class UITableView;

enum UITableViewCellStyle {
    UITableViewCellStyleDefault,
    UITableViewCellStyleValue1,
    UITableViewCellStyleValue2,
    UITableViewCellStyleSubtitle,
};

enum UITableViewCellAccessoryType {
    UITableViewCellAccessoryNone,
    UITableViewCellAccessoryDisclosureIndicator,
    UITableViewCellAccessoryDetailDisclosureButton,
    UITableViewCellAccessoryCheckmark,
    UITableViewCellAccessoryDetailButton,
};

// Insert | delete (3) is the multi-pick style of editing mode.
enum UITableViewCellEditingStyle : int {
    UITableViewCellEditingStyleNone = 0,
    UITableViewCellEditingStyleDelete = 1,
    UITableViewCellEditingStyleInsert = 2,
};

// What a swiped row shows at its right edge: a "Delete" button (its first sub-view).
class UITableViewCellDeleteConfirmationView : public UIView {};

enum UITableViewCellSelectionStyle {
    UITableViewCellSelectionStyleNone,
    UITableViewCellSelectionStyleBlue,
    UITableViewCellSelectionStyleGray,
    UITableViewCellSelectionStyleDefault,
};

class UITableViewCell : public UIView {
public:
    // initWithStyle:reuseIdentifier:.
    static std::shared_ptr<UITableViewCell> initWithStyle(UITableViewCellStyle style, std::string reuseIdentifier);
    UITableViewCell(UITableViewCellStyle style = UITableViewCellStyleDefault, std::string reuseIdentifier = {});
    void initialize() override;

    UITableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }

    const std::shared_ptr<UIView>& contentView() const { return contentView_; }
    std::shared_ptr<UILabel> textLabel();
    // Null in the default style.
    std::shared_ptr<UILabel> detailTextLabel();
    std::shared_ptr<UIImageView> imageView();

    UITableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(UITableViewCellAccessoryType type);
    const std::shared_ptr<UIView>& accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<UIView> view);
    UITableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(UITableViewCellSelectionStyle style) { selectionStyle_ = style; }
    const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<UIView> view);
    const std::shared_ptr<UIView>& selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<UIView> view);
    UIEdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(UIEdgeInsets insets) { separatorInset_ = insets; }

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    void setSelected(bool selected) { setSelected(selected, false); }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated);
    void setHighlighted(bool highlighted) { setHighlighted(highlighted, false); }

    virtual void prepareForReuse() {}
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    // The delete confirmation shown after a swipe (null when none).
    std::shared_ptr<UITableViewCellDeleteConfirmationView> deleteConfirmationView() const { return confirmation_; }
    void showDeleteConfirmation(std::shared_ptr<UITableViewCellDeleteConfirmationView> view);
    // The pick circle of a multi-pick row in editing mode (UITableViewCellEditControl at the
    // left, the content moved right of it; ticked while the row is selected).
    bool showsPickControl() const { return pickControl_ != nullptr; }
    void setShowsPickControl(bool shows);
    void hideDeleteConfirmation();
    void layoutSubviews() override;

    // The table showing the cell, if any.
    std::shared_ptr<UITableView> tableView() const;
    // Taps select the row; they go no further up the chain.
    void touchesBegan(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) override;
    void touchesEnded(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) override;

    // Widths the accessories take at the right.
    static double accessoryWidth(UITableViewCellAccessoryType type);

private:
    void showSelection();

    UITableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<UIView> contentView_;
    std::shared_ptr<UILabel> textLabel_, detailTextLabel_;
    std::shared_ptr<UIImageView> imageView_;
    std::shared_ptr<UIView> accessoryView_, backgroundView_, selectedBackgroundView_;
    UITableViewCellAccessoryType accessoryType_ = UITableViewCellAccessoryNone;
    UITableViewCellSelectionStyle selectionStyle_ = UITableViewCellSelectionStyleDefault;
    UIEdgeInsets separatorInset_{0, 15, 0, 0};
    bool selected_ = false, highlighted_ = false, editing_ = false;
    std::shared_ptr<UITableViewCellDeleteConfirmationView> confirmation_;
    std::shared_ptr<UIView> pickControl_;
    void showPick();
};

class UITableViewCellEditControl : public UIView {};

// Makes a cell of class T (320 × 44) with the style and identifier and runs its initialize().
template <class T = UITableViewCell>
std::shared_ptr<T> makeCell(UITableViewCellStyle style, std::string reuseIdentifier) {
    return makeView<T>(CGRectMake(0, 0, 320, 44), style, std::move(reuseIdentifier));
}

}  // namespace ui
