/*
 * Runs a picking screen over records of any type. viewDidLoad builds the button and table, lets
 * the owner's block adjust the screen, then loads: the delegate supplies records, sortRecords
 * spreads them over sections, and the table is reloaded. The table callbacks match rows in
 * dataSource_ with titles in sectionTitles_ by section position. Selected rows collect as index
 * paths, which doneAction turns back into records for the delegate, whose answer decides whether
 * the screen closes.
 */
#include "chatkit/lists/KQChooseViewController.h"

#include <unicode/unistr.h>

#include <algorithm>

#include "platform/foundation/Bundle.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "base/UIViewController+HUD.h"

using namespace ui;

namespace {

constexpr double kChooseRowHeight = 50, kChooseHeaderHeight = 22;

std::string chooseText(const char* key) { return platform::Bundle::mainBundle()->localizedStringForKey(key, "", ""); }

// Goes through ICU so that letters outside ASCII change too. The result can be longer than the
// input: "ß" becomes "SS".
std::string upperCased(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUpper().toUTF8String(out);
    return out;
}

}  // namespace

// Both arguments are ignored, because the screen builds its views in code.
std::shared_ptr<KQChooseViewController> KQChooseViewController::initWithNibName(const std::string&, const std::string&) {
    return makeController<KQChooseViewController>();
}

KQChooseViewController::KQChooseViewController() { setEdgesForExtendedLayout(UIRectEdgeNone); }

// Made on the first call and kept. It needs shared_from_this to register as delegate and data
// source, so it cannot be called from the constructor.
std::shared_ptr<UITableView> KQChooseViewController::tableView() {
    if (!tableView_) {
        const CGRect bounds = view()->bounds();
        tableView_ = UITableView::initWithFrame(CGRectMake(0, 0, bounds.size.width, bounds.size.height),
                                                UITableViewStylePlain);
        tableView_->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
        tableView_->setBackgroundColor(UIColor::whiteColor());
        tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
        const auto self = std::static_pointer_cast<KQChooseViewController>(shared_from_this());
        tableView_->setDelegate(self);
        tableView_->setDataSource(self);
        tableView_->setTableFooterView(makeView<UIView>(CGRectZero));
    }
    return tableView_;
}

void KQChooseViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    indexCollation_ = UILocalizedIndexedCollation::currentCollation();
    const auto self = std::static_pointer_cast<KQChooseViewController>(shared_from_this());
    chooseButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    chooseButton_->setFrame(CGRectMake(0, 0, 60, 40));
    chooseButton_->setBackgroundColor(UIColor::clearColor());
    // In default editing mode the table starts out editable and one tap finishes. Otherwise the
    // same button first enters editing and then finishes, with its selected state switching the
    // title between the two steps.
    if (defaultEditing_) {
        chooseButton_->setTitle(chooseText("down"), UIControlStateNormal);
        chooseButton_->addTarget(self, &KQChooseViewController::doneAction, UIControlEventTouchUpInside);
    } else {
        chooseButton_->setTitle(chooseText("choose"), UIControlStateNormal);
        chooseButton_->setTitle(chooseText("down"), UIControlStateSelected);
        chooseButton_->addTarget(self, &KQChooseViewController::chooseAction, UIControlEventTouchUpInside);
    }
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithCustomView(chooseButton_));
    view()->addSubview(tableView());
    tableView()->setEditing(defaultEditing_);
    // Runs once the button and table exist but before any record is fetched, so a delegate, sort
    // callback or cell callback set in it applies to the first load.
    if (viewDidLoadBlock) viewDidLoadBlock(self);
    loadDataSource();
}

KQChooseViewController::Sections KQChooseViewController::sortRecords(const Records& records) {
    if (!indexCollation_) indexCollation_ = UILocalizedIndexedCollation::currentCollation();
    sectionTitles_ = indexCollation_->sectionTitles();
    // One slot more than there are titles: 27 titles give 28 sections, the last at index 27.
    Sections sections(sectionTitles_.size() + 1);
    // Without this callback no record can be placed, and every section comes back empty.
    if (objectComparisonStringBlock)
        for (const auto& record : records) {
            const long section = indexCollation_->sectionForString(upperCased(objectComparisonStringBlock(record)));
            sections[std::size_t(section)].push_back(record);
        }
    // A stable sort keeps records that compare equal in the order the delegate gave them. The
    // callback must be a strict ordering, so it returns false for two equal records.
    if (comparisonObjectSelector)
        for (auto& section : sections) std::stable_sort(section.begin(), section.end(), comparisonObjectSelector);
    return sections;
}

// Prepares the text the same way as sortRecords, so a text gets the same section here as a record
// sectioned by it. The collation is fetched on demand, which lets this work before the view loads.
long KQChooseViewController::sectionForString(const std::optional<std::string>& text) {
    if (!text || text->empty()) return -1;
    if (!indexCollation_) indexCollation_ = UILocalizedIndexedCollation::currentCollation();
    return indexCollation_->sectionForString(upperCased(*text));
}

void KQChooseViewController::loadDataSource() {
    const auto d = delegate();
    // Leaves before the progress display is shown, so there is none to take down.
    if (!d) return;
    const auto self = std::static_pointer_cast<KQChooseViewController>(shared_from_this());
    showHudInView(*this, view(), chooseText("loadData"));
    const auto records = d->viewControllerLoadDataSource(self);
    // An empty list still adds its empty sections, while nullopt adds none. Either way the
    // progress display is hidden and the table reloaded.
    if (records) {
        auto sections = sortRecords(*records);
        for (auto& section : sections) dataSource_.push_back(std::move(section));
    }
    hideHud(*this);
    tableView()->reloadData();
}

void KQChooseViewController::chooseAction(const std::shared_ptr<UIButton>& button) {
    if (!button) return;
    // The state flips first, and the new state picks the step: selected starts editing, unselected
    // ends it and hands over the picks.
    button->setSelected(!button->isSelected());
    if (button->isSelected()) {
        tableView()->setEditing(true, true);
        return;
    }
    tableView()->setEditing(false, true);
    doneAction(button);
}

void KQChooseViewController::doneAction(const std::shared_ptr<NSObject>&) {
    const auto d = delegate();
    if (d) {
        Records picked;
        // Records are passed on in the order they were selected, not in table order. A path that
        // no longer points at a record is skipped.
        for (const auto& ip : selectedIndexPaths_)
            if (const Record* record = recordAt(ip)) picked.push_back(*record);
        const auto answer = d->viewControllerDidFinishSelectedSources(
            std::static_pointer_cast<KQChooseViewController>(shared_from_this()), picked);
        // Only an explicit false keeps the screen open. True, no answer and no delegate all go on
        // to close it.
        if (answer && !*answer) return;
    }
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Gives null for a path outside the store. The pointer leads into dataSource_, so use it before
// the sections change.
const KQChooseViewController::Record* KQChooseViewController::recordAt(const NSIndexPath& ip) const {
    if (ip.section < 0 || std::size_t(ip.section) >= dataSource_.size()) return nullptr;
    const auto& section = dataSource_[std::size_t(ip.section)];
    return ip.row >= 0 && std::size_t(ip.row) < section.size() ? &section[std::size_t(ip.row)] : nullptr;
}

bool KQChooseViewController::sectionHasRecords(long section) const {
    return section >= 0 && std::size_t(section) < dataSource_.size() && !dataSource_[std::size_t(section)].empty();
}

long KQChooseViewController::tableViewNumberOfRowsInSection(const Table&, long section) {
    return section >= 0 && std::size_t(section) < dataSource_.size() ? long(dataSource_[std::size_t(section)].size()) : 0;
}

UITableViewDataSource::Cell KQChooseViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                 const NSIndexPath& ip) {
    // The owner's callback replaces the built-in cell entirely. The fallback is reused or created
    // here without any text being filled in.
    if (cellForRowAtIndexPath) return cellForRowAtIndexPath(table, ip);
    auto cell = table->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleSubtitle, "Cell");
    return cell;
}

std::optional<UITableViewCellEditingStyle> KQChooseViewController::tableViewEditingStyleForRowAtIndexPath(
    const Table&, const NSIndexPath&) {
    // Insert and delete combined make the table show selection circles for picking several rows,
    // instead of a single insert or delete control.
    return static_cast<UITableViewCellEditingStyle>(UITableViewCellEditingStyleInsert | UITableViewCellEditingStyleDelete);
}

std::optional<double> KQChooseViewController::tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath& ip) {
    const Record* record = recordAt(ip);
    // The owner's height is asked only for a row that has a record; otherwise the fixed height
    // applies.
    if (heightForRowAtIndexPathCompletion && record) return heightForRowAtIndexPathCompletion(*record);
    return kChooseRowHeight;
}

std::optional<double> KQChooseViewController::tableViewHeightForHeaderInSection(const Table&, long section) {
    // The || binds before the ?:, so the header gets its height when either condition holds. Keep
    // this test in step with the one for the header view, or a header would have space without a
    // view or a view without space.
    return showAllIndex_ || sectionHasRecords(section) ? kChooseHeaderHeight : 0;
}

std::shared_ptr<UIView> KQChooseViewController::tableViewViewForHeaderInSection(const Table& table, long section) {
    if (!showAllIndex_ && !sectionHasRecords(section)) return nullptr;
    auto header = makeView<UIView>(CGRectMake(0, 0, table->bounds().size.width, kChooseHeaderHeight));
    header->setBackgroundColor(UIColor::colorWithRed(0.88, 0.88, 0.88, 1));
    auto label = UILabel::initWithFrame(CGRectMake(10, 0, 100, kChooseHeaderHeight));
    label->setBackgroundColor(UIColor::clearColor());
    // The trailing section has no title of its own.
    label->setText(section >= 0 && std::size_t(section) < sectionTitles_.size() ? sectionTitles_[std::size_t(section)] : "");
    header->addSubview(label);
    return header;
}

std::optional<std::vector<std::string>> KQChooseViewController::sectionIndexTitlesForTableView(const Table&) {
    if (showAllIndex_) return sectionTitles_;
    std::vector<std::string> titles;
    // Walks the titles and not the sections, so the untitled trailing section never reaches the
    // index.
    for (std::size_t s = 0; s < sectionTitles_.size(); ++s)
        if (sectionHasRecords(long(s))) titles.push_back(sectionTitles_[s]);
    return titles;
}

std::optional<long> KQChooseViewController::tableViewSectionForSectionIndexTitleAtIndex(const Table&,
                                                                                       const std::string& title, long) {
    // The index may leave empty sections out: a title goes to the section it names.
    const auto it = std::find(sectionTitles_.begin(), sectionTitles_.end(), title);
    // If only A and C have records, the index lists two entries and tapping C passes index 1.
    // Searching the full titles finds C at position 2, its real section. An unknown title gives
    // -1.
    return it == sectionTitles_.end() ? -1 : long(it - sectionTitles_.begin());
}

void KQChooseViewController::tableViewDidSelectRowAtIndexPath(const Table&, const NSIndexPath& ip) {
    // With this callback set, a tap reports its record at once and is not remembered, so it adds
    // nothing to what doneAction hands over.
    if (didSelectRowAtIndexPathCompletion) {
        if (const Record* record = recordAt(ip)) didSelectRowAtIndexPathCompletion(*record);
        return;
    }
    // A path is kept once even if its selection is reported again, so its record is not delivered
    // twice.
    if (std::find(selectedIndexPaths_.begin(), selectedIndexPaths_.end(), ip) == selectedIndexPaths_.end())
        selectedIndexPaths_.push_back(ip);
}

void KQChooseViewController::tableViewDidDeselectRowAtIndexPath(const Table&, const NSIndexPath& ip) {
    const auto it = std::find(selectedIndexPaths_.begin(), selectedIndexPaths_.end(), ip);
    // Erasing in place keeps the remaining picks in the order they were made.
    if (it != selectedIndexPaths_.end()) selectedIndexPaths_.erase(it);
}
