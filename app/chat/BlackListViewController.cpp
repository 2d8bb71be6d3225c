/*
 * Shows the blocked names in a table split by letter and removes one when its row is deleted.
 * Opening the screen or pulling down leads to reloadDataSource(), whose answer passes through
 * sortDataArray() into `dataSource_` and `sectionTitles_`; the table's methods read these two by
 * the same section index. The client's answers are delivered on the main queue, so this state
 * needs no lock, and they hold the screen weakly, so one that arrives after it has gone is
 * dropped.
 */
#include "chat/BlackListViewController.h"

#include <algorithm>
#include <cctype>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/BaseTableViewCell.h"
#include "chatkit/util/VelkChineseToPinyin.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UILocalizedIndexedCollation.h"
#include "platform/ui/packages/RefreshHeader.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

// The upper-cased first letter of a name's pinyin ('\0' for none).
char firstLetter(const std::string& name) {
    // The name may have no pinyin at all, or an empty one. A pinyin of "zhang" gives 'Z'; the cast
    // to unsigned char is needed because toupper is undefined for negative values.
    const auto pinyin = VelkChineseToPinyin::pinyinFromChineseString(name);
    if (!pinyin || pinyin->empty()) return '\0';
    return static_cast<char>(std::toupper(static_cast<unsigned char>(pinyin->front())));
}

}  // namespace

std::shared_ptr<BlackListViewController> BlackListViewController::make(std::shared_ptr<AppSession> session) {
    return makeWithStyle<BlackListViewController>(UITableViewStylePlain, std::move(session));
}

void BlackListViewController::viewDidLoad() {
    VelkRefreshTableViewController::viewDidLoad();
    setTitle(appString("friend.black"));
    tableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    tableView->setBackgroundColor(UIColor::whiteColor());
    tableView->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView->setAccessibilityIdentifier("blackList");
    setShowRefreshHeader(true);
    // The control shows its drop at once and starts the first load on the next turn.
    std::weak_ptr<BlackListViewController> weak = selfAs<BlackListViewController>();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock(); self && self->refreshHeader()) self->refreshHeader()->beginRefreshing();
    });
}

void BlackListViewController::tableViewDidTriggerHeaderRefresh() { reloadDataSource(); }

void BlackListViewController::reloadDataSource() {
    // A second pull during a fetch starts nothing; the answer already on its way ends the
    // pull-down control for both.
    if (loading_) return;
    loading_ = true;
    std::weak_ptr<BlackListViewController> weak = selfAs<BlackListViewController>();
    session_->chatManager()->asyncFetchBlockedList(
        [weak](const std::optional<kqchat::Strings>& names, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before the error is looked at, so that a failed fetch doesn't block the next
            // one.
            self->loading_ = false;
            if (error) {
                // The names shown before stay.
                showHint(appString("friend.blackFetchFail"));
            } else {
                // No list on the server is an empty one.
                self->dataSource_ = self->sortDataArray(names.value_or(kqchat::Strings{}));
                // Titles and names have both been replaced by now, within one turn of the main
                // queue, so the table doesn't see new titles over old names.
                self->tableView->reloadData();
            }
            // Reached after success and failure alike; without it the pull-down control would keep
            // running after a failed fetch.
            self->tableViewDidFinishTriggerHeader(true, false);
        },
        platform::DispatchQueue::main());
}

// Changes `sectionTitles_` as it goes, so the result has to be stored in `dataSource_` straight
// away, or titles and names would no longer match by index.
std::vector<std::vector<std::string>> BlackListViewController::sortDataArray(const std::vector<std::string>& names) {
    const auto collation = UILocalizedIndexedCollation::currentCollation();
    sectionTitles_ = collation->sectionTitles();
    std::vector<std::vector<std::string>> sections(sectionTitles_.size());
    for (const auto& name : names) {
        const char letter = firstLetter(name);
        // A name without a letter is passed as an empty string, and the collation picks its
        // section.
        const long section = collation->sectionForString(letter ? std::string(1, letter) : std::string());
        // A section number outside the titles leaves the name out of the list instead of writing
        // past the end.
        if (section >= 0 && std::size_t(section) < sections.size()) sections[std::size_t(section)].push_back(name);
    }
    // Matters for a section that collects different first characters: '7', '3', '7' become '3',
    // '7', '7', the two sevens in the order given. A name with no letter counts as 0 and comes
    // before the letters A to Z.
    for (auto& section : sections)
        std::stable_sort(section.begin(), section.end(),
                         [](const std::string& a, const std::string& b) { return firstLetter(a) < firstLetter(b); });
    return sections;
}

long BlackListViewController::tableViewNumberOfRowsInSection(const Table&, long section) {
    // Doubles as the bounds check of the methods below: a negative section, one past the end, or
    // any section before the first load has 0 rows, so no row index passes their tests.
    return section >= 0 && std::size_t(section) < dataSource_.size() ? long(dataSource_[std::size_t(section)].size()) : 0;
}

std::shared_ptr<UITableViewCell> BlackListViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                         const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<BaseTableViewCell>(table->dequeueReusableCellWithIdentifier("Cell"));
    if (!cell) cell = makeCell<BaseTableViewCell>(UITableViewCellStyleDefault, "Cell");
    cell->setAccessibilityIdentifier("blackListRow");
    // A row that no longer exists gets a bare cell rather than a read past the end.
    if (indexPath.row < 0 || indexPath.row >= tableViewNumberOfRowsInSection(table, indexPath.section)) return cell;
    const std::string& name = dataSource_[std::size_t(indexPath.section)][std::size_t(indexPath.row)];
    // Picture and text go in before setUsername(), which takes the picture on show as its
    // placeholder; on a reused cell that would be the previous name's picture.
    cell->imageView()->setImage(UIImage::imageNamed("chatListCellHead.png"));
    cell->textLabel()->setText(name);
    cell->setUsername(name);
    return cell;
}

std::optional<double> BlackListViewController::tableViewHeightForHeaderInSection(const Table& table, long section) {
    // Empty sections stay in the table so that indexes keep matching the titles, but take no room:
    // with names under A and C alone, B's header has height 0 and no view.
    return tableViewNumberOfRowsInSection(table, section) > 0 ? kHeaderHeight : 0.0;
}

std::shared_ptr<UIView> BlackListViewController::tableViewViewForHeaderInSection(const Table& table, long section) {
    // The row count comes first: it is 0 for a negative section, so the cast to an unsigned index
    // is reached with valid numbers only.
    if (tableViewNumberOfRowsInSection(table, section) == 0 || std::size_t(section) >= sectionTitles_.size())
        return nullptr;
    auto header = UIView::initWithFrame(CGRectMake(0, 0, table->frame().size.width, kHeaderHeight));
    header->setBackgroundColor(UIColor::colorWithRed(0.88, 0.88, 0.88, 1));
    auto label = UILabel::initWithFrame(CGRectMake(10, 0, 100, kHeaderHeight));
    label->setBackgroundColor(UIColor::clearColor());
    label->setText(sectionTitles_[std::size_t(section)]);
    header->addSubview(label);
    return header;
}

std::optional<std::vector<std::string>> BlackListViewController::sectionIndexTitlesForTableView(const Table&) {
    std::vector<std::string> titles;
    // Stops at the shorter of the two lists; before the first load both are empty, and so is the
    // index.
    for (std::size_t i = 0; i < dataSource_.size() && i < sectionTitles_.size(); ++i)
        if (!dataSource_[i].empty()) titles.push_back(sectionTitles_[i]);
    return titles;
}

void BlackListViewController::tableViewCommitEditingStyleForRowAtIndexPath(const Table& table,
                                                                           UITableViewCellEditingStyle style,
                                                                           const NSIndexPath& indexPath) {
    if (style != UITableViewCellEditingStyleDelete || indexPath.row < 0 ||
        indexPath.row >= tableViewNumberOfRowsInSection(table, indexPath.section))
        return;
    const std::string name = dataSource_[std::size_t(indexPath.section)][std::size_t(indexPath.row)];
    std::weak_ptr<BlackListViewController> weak = selfAs<BlackListViewController>();
    // The row stays until the service has answered.
    session_->chatManager()->asyncUnblockBuddy(
        name,
        [weak](const std::string& username, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            // A refusal returns before `dataSource_` is touched, which is what keeps the row.
            if (error) {
                showHint(error->description());
                return;
            }
            // Found by name: a reload may have moved the row meanwhile.
            for (auto& section : self->dataSource_) {
                // Erases the first match and returns at once, as the erase invalidates the
                // iterator. If a reload has already dropped the name, the loop ends and nothing
                // changes.
                const auto it = std::find(section.begin(), section.end(), username);
                if (it == section.end()) continue;
                section.erase(it);
                // The whole table is reloaded, not just the row: removing a section's last name
                // also takes away its header and its letter in the index.
                self->tableView->reloadData();
                return;
            }
        },
        platform::DispatchQueue::main());
}
