/*
 * Lists the archived contacts by letter, searches them and places a call to the one tapped. The
 * archive is filled elsewhere: updateDataSource reads it on loading, when the import posts its
 * completion, or when the first launch's poll finds the import done. It rebuilds sectionDic, then
 * the flat searchSource, then a running search's searchList, and reloads the table. The table
 * methods ask the search controller whether it is active and serve either searchList as one
 * section or sectionDic by letter, so they must all switch on the same test.
 */
#include "phone/QQContactViewController.h"

#include "base/KeyedArchive.h"
#include "base/NSString+AdditionToPinyin.h"
#include "phone/QQCallPlacing.h"
#include "phone/QQContactsImport.h"
#include "phone/QQFirstSectionHelper.h"
#include "phone/QQKeypadSearch.h"
#include "phone/QQPhoneCells.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"

using namespace ui;

namespace {

// One section for each letter: a letter's position in this string is its section number, in the
// table and in the index strip alike.
const std::string kContactLetters = QQContactsImport::kSectionLetters;
// section() returns a reference, so the empty list it gives for a missing letter must outlive the
// call.
const std::vector<QQContactModel> kNoContactsInSection;

// Kept in a function-local static, which is built at first use and so does not depend on the order
// in which other files' globals are set up.
std::function<std::shared_ptr<UIViewController>()>& invitationScreenMaker() {
    static std::function<std::shared_ptr<UIViewController>()> maker;
    return maker;
}

std::string contactLetterAt(long i) { return kContactLetters.substr(std::size_t(i), 1); }

}  // namespace

QQContactViewController::QQContactViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

QQContactViewController::~QQContactViewController() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(*observer_);
    if (timer_) timer_->cancel();
}

void QQContactViewController::setInvitationScreenMaker(std::function<std::shared_ptr<UIViewController>()> maker) {
    invitationScreenMaker() = std::move(maker);
}

// The table is made at first request and is this screen's own view, so methods that run before the
// view is loaded can still use it.
std::shared_ptr<UITableView> QQContactViewController::tableView() {
    if (!table_) {
        table_ = UITableView::initWithFrame(UIScreen::mainScreen()->bounds(), UITableViewStylePlain);
        table_->setAccessibilityIdentifier("contactsTable");
        table_->setDataSource(selfAs<QQContactViewController>());
        table_->setDelegate(selfAs<QQContactViewController>());
    }
    return table_;
}

// Made at first request, as the phone tab may ask for it to end a search. With no results
// controller given, the results appear in this screen's own table, which is why dimming is turned
// off.
std::shared_ptr<UISearchController> QQContactViewController::searchController() {
    if (!search_) {
        search_ = UISearchController::initWithSearchResultsController(nullptr);
        search_->setDimsBackgroundDuringPresentation(false);
        search_->setHidesNavigationBarDuringPresentation(false);
        search_->setSearchResultsUpdater(selfAs<QQContactViewController>());
        search_->setDelegate(selfAs<QQContactViewController>());
        search_->searchBar()->setDelegate(selfAs<QQContactViewController>());
        search_->searchBar()->setTintColor(QQPhoneAccentColor());
    }
    return search_;
}

void QQContactViewController::loadView() {
    auto table = tableView();
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(table);
}

void QQContactViewController::viewDidLoad() {
    std::weak_ptr<QQContactViewController> weak = selfAs<QQContactViewController>();
    // The import posts from its own queue: the lists change on main only.
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        QQContactsImport::kCompletedNotification, nullptr, platform::DispatchQueue::main(),
        [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->updateDataSource();
        });

    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // An unset key reads as false, so the first launch takes the other branch and polls, since the
    // import may still be running. Later launches read the archive at once.
    if (defaults.boolForKey(kFirstLaunchKey)) {
        updateDataSource();
    } else {
        defaults.setObject(kFirstLaunchKey, true);
        defaults.synchronize();
        // The timer fires on main, where the lists may be changed, and first after one full
        // interval.
        timer_ = platform::DispatchTimer::create(platform::DispatchQueue::main());
        timer_->setTimer(platform::seconds(kPollSeconds), platform::seconds(kPollSeconds));
        // This screen owns the timer and the timer owns the closure; a strong pointer here would
        // close the circle and keep both alive.
        timer_->setEventHandler([weak] {
            if (auto self = weak.lock()) self->loadContact();
        });
        timer_->resume();
    }

    auto table = tableView();
    table->setSectionIndexColor(QQPhoneAccentColor());
    table->setRowHeight(60);
    table->registerCell(QQContactViewCell::kReuseIdentifier,
                        [](const std::string& id) { return QQContactViewCell::make(id); });
    table->setTableFooterView(UIView::initWithFrame(CGRectZero));

    const double w = UIScreen::mainScreen()->bounds().size.width;
    topHeader = UIView::initWithFrame(CGRectMake(0, 0, w, kHeaderHeight));
    topHeader->setBackgroundColor(UIColor::colorWithRed(0.722, 0.722, 0.749, 1));
    auto bar = searchController()->searchBar();
    bar->setFrame(CGRectMake(0, 0, w, kSearchBarHeight));
    topHeader->addSubview(bar);
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setAccessibilityIdentifier("headerBtn");
    button->setFrame(CGRectMake(0, kSearchBarHeight, w, 50));
    button->setTitle("邀请朋友", UIControlStateNormal);
    button->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
    button->setImage(UIImage::imageNamedIfPresent("pic_tianjialianxiren"), UIControlStateNormal);
    button->setBackgroundImage(UIImage::imageNamedIfPresent("headerbtnBG"), UIControlStateHighlighted);
    button->setBackgroundColor(UIColor::whiteColor());
    button->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    // The kit's buttons centre their content whatever the alignment, and a title inset narrows
    // the title: the content keeps to the left part of the row instead.
    button->setContentEdgeInsets(UIEdgeInsetsMake(0, 10, 0, w - 130));
    button->addTarget(selfAs<QQContactViewController>(), &QQContactViewController::headerBtnClick,
                      UIControlEventTouchUpInside);
    topHeader->addSubview(button);
    headerBtn = button;
    table->setTableHeaderView(topHeader);
}

// After leaving, an import that finishes still reaches the lists through the notification
// observer, which stays registered.
void QQContactViewController::viewWillDisappear(bool) {
    searchController()->setActive(false);
    stopPolling();
}

void QQContactViewController::stopPolling() {
    // Safe to call again: a stopped timer is a null pointer. loadContact calls this from the
    // timer's own event, and the destructor cancels whatever is left.
    if (!timer_) return;
    timer_->cancel();
    timer_.reset();
}

void QQContactViewController::loadContact() {
    // A tick before the import is complete changes nothing and leaves the timer running for the
    // next one.
    if (!QQFirstSectionHelper::sharedHelper().isCompleted()) return;
    stopPolling();
    updateDataSource();
}

void QQContactViewController::updateDataSource() {
    // Cleared before the archive is read, so a missing or unreadable archive leaves an empty list
    // rather than old contacts.
    sectionDic.clear();
    const auto archive = keyedarchive::unarchiveObjectWithFile(QQFirstSectionHelper::sharedHelper().contactsPath());
    if (archive && archive->is_object())
        for (const auto& [letter, records] : archive->items()) {
            if (!records.is_array()) continue;
            auto& list = sectionDic[letter];
            for (const auto& r : records) list.push_back(QQContactModel::decode(r));
        }
    initSearchSource();
    // Tests search_ itself, because searchController() would create one just to find it idle. The
    // results are rebuilt after searchSource, from which they are drawn.
    if (search_ && search_->isActive()) updateSearchResultsForSearchController(search_);
    tableView()->reloadData();
}

void QQContactViewController::initSearchSource() {
    searchSource.clear();
    // Follows the letter order, so the flat list has the same order as the sections on screen.
    // Records under a key that is not one of the letters are left out, as they are in the table.
    for (long i = 0; i < long(kContactLetters.size()); ++i)
        for (const auto& c : section(i)) searchSource.push_back(c);
}

const std::vector<QQContactModel>& QQContactViewController::section(long i) const {
    // find adds no entry for a letter without contacts, as operator[] would. The index must be a
    // valid section number.
    const auto it = sectionDic.find(contactLetterAt(i));
    return it == sectionDic.end() ? kNoContactsInSection : it->second;
}

void QQContactViewController::reloadHeaderView(bool withButton) {
    // The search callbacks can arrive before viewDidLoad has built the header.
    if (!topHeader) return;
    const double w = UIScreen::mainScreen()->bounds().size.width;
    if (auto b = headerBtn.lock()) b->setHidden(!withButton);
    topHeader->setFrame(CGRectMake(0, 0, w, withButton ? kHeaderHeight : kSearchBarHeight));
    // The header is handed to the table again because a table takes the header's height when it is
    // set; changing the frame alone would leave the rows where they were.
    tableView()->setTableHeaderView(topHeader);
}

void QQContactViewController::headerBtnClick() {
    // Without a maker, or when it returns null, the tap does nothing.
    if (const auto& maker = invitationScreenMaker())
        if (auto screen = maker()) presentViewController(screen, true);
}

std::optional<long> QQContactViewController::numberOfSectionsInTableView(const Table&) {
    return searchController()->isActive() ? 1 : long(kContactLetters.size());
}

long QQContactViewController::tableViewNumberOfRowsInSection(const Table&, long s) {
    return searchController()->isActive() ? long(searchList.size()) : long(section(s).size());
}

UITableViewDataSource::Cell QQContactViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                   const NSIndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<QQContactViewCell>(
        table->dequeueReusableCellWithIdentifier(QQContactViewCell::kReuseIdentifier, ip));
    if (!cell) return nullptr;
    // While searching, the row counts in searchList and the section number is ignored.
    const auto& list = searchController()->isActive() ? searchList : section(ip.section);
    if (ip.row >= 0 && std::size_t(ip.row) < list.size()) cell->setContact(list[std::size_t(ip.row)]);
    return cell;
}

std::optional<std::string> QQContactViewController::tableViewTitleForHeaderInSection(const Table&, long s) {
    // An empty letter gets no title, so no bare heading stands between the filled sections.
    if (searchController()->isActive() || section(s).empty()) return std::nullopt;
    return contactLetterAt(s);
}

std::optional<std::vector<std::string>> QQContactViewController::sectionIndexTitlesForTableView(const Table&) {
    if (searchController()->isActive()) return std::nullopt;
    std::vector<std::string> titles;
    // Letters without contacts are listed too, so that title i still leads to section i.
    for (long i = 0; i < long(kContactLetters.size()); ++i) titles.push_back(contactLetterAt(i));
    return titles;
}

void QQContactViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    table->deselectRowAtIndexPath(ip, true);
    const auto& list = searchController()->isActive() ? searchList : section(ip.section);
    if (ip.row < 0 || std::size_t(ip.row) >= list.size()) return;
    const QQContactModel contact = list[std::size_t(ip.row)];  // the lists change when the search ends
    const std::string stored = contact.phoneNumber.value_or("");
    const std::string cleaned = QQFilterPhoneNumber(stored);
    // A call-back number brings up a full screen, so the search is ended first; for other numbers
    // it stays open behind the dialler's question. The cleaned number serves the test alone, while
    // the request, the row and the dialler get the text as stored.
    if (qualifiesForCallBack(cleaned)) searchController()->setActive(false);
    tempNumber = stored;
    placeNumber(*this, session_, {cleaned, stored, contact.name.value_or(""), stored, stored});
}

// While the user types, the header shrinks to the search bar and the invitation button is hidden,
// so the results start directly below the bar.
void QQContactViewController::searchBarTextDidBeginEditing(const Bar&) { reloadHeaderView(false); }

void QQContactViewController::searchBarCancelButtonClicked(const Bar&) { reloadHeaderView(true); }

// The search may also end by a tap on a contact or by leaving the page: the button comes back
// then too.
void QQContactViewController::willDismissSearchController(const Controller&) { reloadHeaderView(true); }

// Besides the search controller, updateDataSource calls this, so results on screen follow newly
// imported contacts without the user typing again.
void QQContactViewController::updateSearchResultsForSearchController(const std::shared_ptr<UISearchController>& c) {
    searchList = QQContactsSearch(searchSource, c->searchBar()->text());
    tableView()->reloadData();
}
