/*
 * Builds a table row's view and lays out its parts. Setters record state and, where a size or
 * position depends on it, ask for a new layout; layoutSubviews then computes the frames in one
 * pass, from the cell's edges inward to the labels. Selection and highlight share one background
 * through showSelection, while the pick circle follows selection alone through showPick.
 * initialize must run before the label and image getters, because they add their views to the
 * content view it creates. A finished touch is passed to the nearest enclosing table.
 */
#include "platform/ui/UITableViewCell.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"

namespace ui {

namespace {

constexpr double kMargin = 15;

}  // namespace

std::shared_ptr<UITableViewCell> UITableViewCell::initWithStyle(UITableViewCellStyle style, std::string reuseIdentifier) {
    return makeCell<UITableViewCell>(style, std::move(reuseIdentifier));
}

// Only stores the two values; contentView_ stays null until initialize runs.
UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {}

void UITableViewCell::initialize() {
    UIView::initialize();
    setBackgroundColor(UIColor::whiteColor());
    // Made before the detail label, which is added to it.
    contentView_ = UIView::initWithFrame(bounds());
    addSubview(contentView_);
    // layoutSubviews uses the detail label without a null check for exactly these three styles, so
    // both places must list the same ones.
    if (style_ == UITableViewCellStyleValue1 || style_ == UITableViewCellStyleValue2 ||
        style_ == UITableViewCellStyleSubtitle) {
        detailTextLabel_ = UILabel::initWithFrame(CGRectZero);
        if (style_ == UITableViewCellStyleSubtitle) {
            detailTextLabel_->setFont(UIFont::systemFontOfSize(12));
        } else {
            detailTextLabel_->setTextColor(UIColor::colorWithWhite(0.56, 1));
            detailTextLabel_->setTextAlignment(NSTextAlignmentRight);
        }
        contentView_->addSubview(detailTextLabel_);
    }
}

// Calling this creates the label, so code in the class that only wants to know whether one exists
// tests textLabel_ instead.
std::shared_ptr<UILabel> UITableViewCell::textLabel() {
    if (!textLabel_) {
        textLabel_ = UILabel::initWithFrame(CGRectZero);
        contentView_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

std::shared_ptr<UILabel> UITableViewCell::detailTextLabel() { return detailTextLabel_; }

std::shared_ptr<UIImageView> UITableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = UIImageView::initWithFrame(CGRectZero);
        // Index 0 keeps the image behind the labels, whichever of them was made first.
        contentView_->insertSubviewAtIndex(imageView_, 0);
        setNeedsLayout();
    }
    return imageView_;
}

double UITableViewCell::accessoryWidth(UITableViewCellAccessoryType type) {
    switch (type) {
        case UITableViewCellAccessoryDisclosureIndicator: return 33;
        case UITableViewCellAccessoryCheckmark: return 39;
        case UITableViewCellAccessoryDetailButton: return 47;
        case UITableViewCellAccessoryDetailDisclosureButton: return 67;
        default: return 0;
    }
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type) {
    accessoryType_ = type;
    setNeedsLayout();
}

void UITableViewCell::setAccessoryView(std::shared_ptr<UIView> view) { replaceSubview(accessoryView_, std::move(view)); }

void UITableViewCell::setBackgroundView(std::shared_ptr<UIView> view) { replaceSubview(backgroundView_, std::move(view), 0); }

void UITableViewCell::setSelectedBackgroundView(std::shared_ptr<UIView> view) {
    // The old view must leave before the pointer is overwritten. The showSelection call then puts
    // the new one on screen at once if the cell is already selected or highlighted.
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(view);
    showSelection();
}

void UITableViewCell::showSelection() {
    if (!selectedBackgroundView_) return;
    // Either flag is enough, so ending a highlight on a selected cell leaves the background in
    // place.
    const bool show = (selected_ || highlighted_) && selectionStyle_ != UITableViewCellSelectionStyleNone;
    // A background that already has a superview is left where it is; layoutSubviews keeps its
    // frame up to date.
    if (show && !selectedBackgroundView_->superview()) {
        selectedBackgroundView_->setFrame(bounds());
        // Goes below the content view so that the text and image stay visible over it.
        insertSubviewBelowSubview(selectedBackgroundView_, contentView_);
    } else if (!show) {
        selectedBackgroundView_->removeFromSuperview();
    }
}

void UITableViewCell::setSelected(bool selected, bool) {
    selected_ = selected;
    showSelection();
    showPick();
}

void UITableViewCell::setShowsPickControl(bool shows) {
    // Asking for the current state again keeps the existing control and causes no layout.
    if (shows == showsPickControl()) return;
    if (shows) {
        pickControl_ = makeView<UITableViewCellEditControl>(CGRectZero);
        pickControl_->layer()->borderWidth = 1;
        pickControl_->layer()->borderColor = UIColor::lightGrayColor();
        pickControl_->setClipsToBounds(true);
        auto tick = UILabel::initWithFrame(CGRectZero);
        tick->setText("\u2713");
        tick->setTextAlignment(NSTextAlignmentCenter);
        tick->setTextColor(UIColor::whiteColor());
        pickControl_->addSubview(tick);
        addSubview(pickControl_);
        // Needs the tick to be added already, since it works on the control's sub-views. It gives
        // a circle added to an already selected row its tick straight away.
        showPick();
    } else {
        pickControl_->removeFromSuperview();
        pickControl_.reset();
    }
    setNeedsLayout();
}

void UITableViewCell::showPick() {
    if (!pickControl_) return;
    pickControl_->setBackgroundColor(selected_ ? UIColor::colorWithRed(0, 0.48, 1, 1) : UIColor::whiteColor());
    for (const auto& tick : pickControl_->subviews()) tick->setHidden(!selected_);
}

// Reads the fields rather than the getters, so highlighting doesn't create labels or an image
// view. The pick circle is left alone, as it shows selection only.
void UITableViewCell::setHighlighted(bool highlighted, bool) {
    highlighted_ = highlighted;
    if (textLabel_) textLabel_->setHighlighted(highlighted);
    if (detailTextLabel_) detailTextLabel_->setHighlighted(highlighted);
    if (imageView_) imageView_->setHighlighted(highlighted);
    showSelection();
}

void UITableViewCell::layoutSubviews() {
    const CGSize size = bounds().size;
    double right = size.width;
    if (accessoryView_) {
        const CGSize a = accessoryView_->bounds().size;
        // The view keeps its own size and a 15 point gap at the right edge. In a 320 wide cell a
        // 20 wide view starts at 285, and the content ends there.
        right -= a.width + kMargin;
        accessoryView_->setFrame(CGRectMake(right, std::round((size.height - a.height) / 2), a.width, a.height));
    } else {
        right -= accessoryWidth(accessoryType_);
    }
    // A pick circle takes the left of the row.
    constexpr double kPickWidth = 38, kPickSize = 22;
    const double left = pickControl_ ? kPickWidth : 0;
    if (pickControl_) {
        pickControl_->setFrame(CGRectMake(8, std::round((size.height - kPickSize) / 2), kPickSize, kPickSize));
        // Half of the 22 point side, 11, turns the square into a circle.
        pickControl_->layer()->cornerRadius = kPickSize / 2;
        for (const auto& tick : pickControl_->subviews()) tick->setFrame(pickControl_->bounds());
    }
    // With a 320 wide cell and a disclosure indicator, right is 287; the content is 287 wide, or
    // 249 beside a pick circle. The clamp stops a narrow cell from giving a negative width.
    contentView_->setFrame(CGRectMake(left, 0, std::max(0.0, right - left), size.height));
    if (backgroundView_) backgroundView_->setFrame(bounds());
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(bounds());
    if (confirmation_) {
        constexpr double kConfirmationWidth = 74;
        confirmation_->setFrame(CGRectMake(size.width - kConfirmationWidth, 0, kConfirmationWidth, size.height));
        for (const auto& button : confirmation_->subviews()) button->setFrame(confirmation_->bounds());
        // Covers the accessory and the end of the content, which aren't narrowed for it, so it has
        // to be the front view.
        bringSubviewToFront(confirmation_);
    }

    const double width = contentView_->bounds().size.width;
    double x = kMargin;
    if (imageView_ && imageView_->image()) {
        const CGSize image = imageView_->sizeThatFits(size);
        // Shrinks a tall image to the row height and keeps its proportions: 60 × 60 in a 44 high
        // row becomes 44 × 44, and the text starts at 15 + 44 + 15 = 74. A zero height gives zero
        // width instead of a division by zero.
        const double h = std::min(image.height, size.height), w = image.height > 0 ? image.width * h / image.height : 0;
        imageView_->setFrame(CGRectMake(kMargin, std::round((size.height - h) / 2), w, h));
        x = kMargin + w + kMargin;
    } else if (imageView_) {
        // An image view without an image takes no room, so the text stays at the left margin.
        imageView_->setFrame(CGRectZero);
    }
    const double end = width - kMargin;
    switch (style_) {
        case UITableViewCellStyleSubtitle: {
            const double textH = textLabel_ ? textLabel_->sizeThatFits({end - x, size.height}).height : 0;
            const double detailH = detailTextLabel_->sizeThatFits({end - x, size.height}).height;
            // Centres the two lines as one block. In a 44 high row, heights of 20 and 15 leave 9,
            // so top is 4.5 rounded to 5 and the detail starts at 25. Without a text label the
            // detail is centred alone.
            const double top = std::round((size.height - textH - detailH) / 2);
            if (textLabel_) textLabel_->setFrame(CGRectMake(x, top, std::max(0.0, end - x), textH));
            detailTextLabel_->setFrame(CGRectMake(x, top + textH, std::max(0.0, end - x), detailH));
            break;
        }
        case UITableViewCellStyleValue1:
        case UITableViewCellStyleValue2: {
            const CGSize detail = detailTextLabel_->sizeThatFits({end - x, size.height});
            // The detail gets its width first and the text takes what is left. With x 15 and end
            // 272, a 60 wide detail starts at 212 and the text stops 7.5 before it, at 204.5.
            const double detailW = std::min(detail.width, std::max(0.0, end - x));
            detailTextLabel_->setFrame(CGRectMake(end - detailW, 0, detailW, size.height));
            if (textLabel_) {
                const double textEnd = detailW > 0 ? end - detailW - kMargin / 2 : end;
                textLabel_->setFrame(CGRectMake(x, 0, std::max(0.0, textEnd - x), size.height));
            }
            break;
        }
        default:
            if (textLabel_) textLabel_->setFrame(CGRectMake(x, 0, std::max(0.0, end - x), size.height));
            break;
    }
}

std::shared_ptr<UITableView> UITableViewCell::tableView() const {
    // Walks up through all ancestors, so the cell needn't be a direct sub-view of the table.
    for (auto v = superview(); v; v = v->superview())
        if (auto table = std::dynamic_pointer_cast<UITableView>(v)) return table;
    return nullptr;
}

void UITableViewCell::setEditing(bool editing, bool) {
    editing_ = editing;
    // Entering editing drops an open delete confirmation; leaving it doesn't touch one.
    if (editing) hideDeleteConfirmation();
    setNeedsLayout();
}

void UITableViewCell::showDeleteConfirmation(std::shared_ptr<UITableViewCellDeleteConfirmationView> view) {
    // Removes the previous confirmation first, so there is at most one. Passing null therefore
    // just hides it.
    hideDeleteConfirmation();
    confirmation_ = std::move(view);
    if (!confirmation_) return;
    addSubview(confirmation_);
    setNeedsLayout();
}

void UITableViewCell::hideDeleteConfirmation() {
    if (!confirmation_) return;
    confirmation_->removeFromSuperview();
    confirmation_.reset();
    setNeedsLayout();
}

// Empty on purpose: the base version isn't called, so the touch stops here.
void UITableViewCell::touchesBegan(const UITouchSet&, const std::shared_ptr<UIEvent>&) {}

void UITableViewCell::touchesEnded(const UITouchSet&, const std::shared_ptr<UIEvent>&) {
    // A cell outside a table ignores the tap.
    if (auto table = tableView()) table->cellTapped(selfAs<UITableViewCell>());
}

}  // namespace ui
