/*
 * Creates a search bar with its results display, joins the two and returns both for the caller to
 * keep. The display's closures read resultsSource at the moment a row is drawn or tapped, so the
 * caller fills that list and reloads the results table to show new results. A tap resolves the row
 * to a group, ends editing in the bar and hands the group to the caller's open function. The
 * closures refer to the bar and the display weakly and keep neither alive.
 */
#include "chat/GroupSearchDisplay.h"

#include <any>

#include "ChatService/KQChatManager/types/KQGroup.h"
#include "base/AppStrings.h"
#include "chat/BaseTableViewCell.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

using namespace ui;

GroupSearchDisplay GroupSearchDisplay::make(const std::shared_ptr<UIViewController>& screen,
                                            const std::shared_ptr<UISearchDisplayDelegate>& displayDelegate,
                                            const std::shared_ptr<UISearchBarDelegate>& barDelegate, double width,
                                            double rowHeight, Names names,
                                            std::function<void(const std::shared_ptr<KQGroup>&)> open) {
    GroupSearchDisplay search;
    search.bar = KQSearchBar::initWithFrame(CGRectMake(0, 0, width, 44));
    search.bar->setPlaceholder(appString("search"));
    search.bar->setBackgroundColor(UIColor::colorWithRed(0.747, 0.756, 0.751, 1));
    search.bar->setAccessibilityIdentifier(names.bar);
    if (auto field = search.bar->searchField()) field->setAccessibilityIdentifier(names.field);
    search.display = KQSearchDisplayController::initWithSearchBar(search.bar, screen);
    search.display->setDelegate(displayDelegate);
    // The display is the bar's owner and the caller's object its delegate, so the bar knows both;
    // setting the delegate does not displace the display.
    search.bar->setOwner(search.display);
    search.bar->setDelegate(barDelegate);
    // The display stores the closures made below, so a strong pointer to it inside them would make
    // it own itself.
    std::weak_ptr<KQSearchDisplayController> weakDisplay = search.display;
    std::weak_ptr<KQSearchBar> weakBar = search.bar;
    // Turns a row into its group, or null if the display is gone or the row is outside the current
    // results. The cast demands exactly std::shared_ptr<KQGroup>; an entry of another type throws
    // std::bad_any_cast.
    auto resultAt = [weakDisplay](const NSIndexPath& ip) -> std::shared_ptr<KQGroup> {
        auto display = weakDisplay.lock();
        if (!display) return nullptr;
        const auto& results = display->resultsSource();
        if (ip.row < 0 || std::size_t(ip.row) >= results.size()) return nullptr;
        return std::any_cast<std::shared_ptr<KQGroup>>(results[std::size_t(ip.row)]);
    };
    search.display->setCellForRowAtIndexPathCompletion(
        [resultAt](const std::shared_ptr<UITableView>& table, const NSIndexPath& ip) -> std::shared_ptr<UITableViewCell> {
            auto cell = std::dynamic_pointer_cast<BaseTableViewCell>(table->dequeueReusableCellWithIdentifier("ContactListCell"));
            if (!cell) cell = makeCell<BaseTableViewCell>(UITableViewCellStyleDefault, "ContactListCell");
            const auto group = resultAt(ip);
            // The table needs a cell in any case, so a row without a group returns the dequeued
            // one as it is.
            if (!group) return cell;
            cell->imageView()->setImage(UIImage::imageNamed(group->isPublic() ? "groupPublicHeader" : "groupPrivateHeader"));
            // No fallback to the id here: a subject-less group shows an empty row.
            cell->textLabel()->setText(group->groupSubject().value_or(""));
            return cell;
        });
    search.display->setHeightForRowAtIndexPathCompletion([rowHeight](const auto&, const auto&) { return rowHeight; });
    search.display->setDidSelectRowAtIndexPathCompletion(
        [weakBar, resultAt, open = std::move(open)](const std::shared_ptr<UITableView>& table, const NSIndexPath& ip) {
            table->deselectRowAtIndexPath(ip, true);
            const auto group = resultAt(ip);
            auto bar = weakBar.lock();
            // Without the bar or a group the tap does no more than clear the highlight. Otherwise
            // editing ends first, so the keyboard is dismissed before open can bring up another
            // screen.
            if (!bar || !group) return;
            bar->endEditing(true);
            open(group);
        });
    if (auto results = search.display->searchResultsTableView()) {
        results->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
        results->setAccessibilityIdentifier(names.results);
    }
    return search;
}
