/*
 * Shows the stored calls and the contacts as two pages of one scroll view and turns between them
 * by moving its offset. loadView builds the buttons and the empty pages; viewDidLoad fills them
 * with the records table and the contacts screen, so it needs loadView's scrollView in place.
 * dataSource is the shared state: reloadRecords refills it from the database at each appearance,
 * the table methods index it by row, and the delete paths shrink it together with the database. A
 * tapped record goes to placeNumber, and a row written there shows after the next reload.
 */
#include "phone/QQCommunicationViewController.h"

#include "base/NSString+AdditionToPinyin.h"
#include "phone/QQCallPlacing.h"
#include "phone/QQContactViewController.h"
#include "phone/QQPhoneCells.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITabBarItem.h"
#include "platform/ui/packages/Toast.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"

using namespace ui;

namespace {

// Stands in a record's phone field when the number itself is kept in the name field; a tap on such
// a record reads the name instead.
constexpr const char* kNumberNotStored = "未存储号码";
constexpr double kPageButtonsTop = 20;

CGSize phoneTabScreenSize() { return UIScreen::mainScreen()->bounds().size; }

}  // namespace

QQCommunicationViewController::QQCommunicationViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

// The token is unset if the view was never loaded, as viewDidLoad is what registers the observer.
QQCommunicationViewController::~QQCommunicationViewController() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(*observer_);
}

// What is left for a page once the strip of 49 below and the button area above are taken off. For
// 320 × 568: 4 * 270 / 27 = 40, so c = 568 - 49 - 30 - 10 - 40 = 439.
double QQCommunicationViewController::pageHeight(double w, double h) { return h - 49 - 30 - 10 - 4 * (w - 50) / 27; }

// The scene: the three buttons under the status bar, the two-page scroll view down to the tab
// bar, on a white background.
void QQCommunicationViewController::loadView() {
    const CGSize size = phoneTabScreenSize();
    const double w = size.width, h = size.height, c = pageHeight(w, h);
    auto root = UIView::initWithFrame(CGRectMake(0, 0, w, h));
    root->setBackgroundColor(QQPhoneAccentColor());
    setView(root);
    auto bg = UIView::initWithFrame(CGRectMake(0, h - 49 - c, w, c));
    root->addSubview(bg);
    bgView = bg;

    // The buttons fill the gap between the top 20 and the pages: on 320 × 568 that is 568 - 49 -
    // 439 - 20 = 60, so they end at y = 80, where the pages begin.
    const double top = kPageButtonsTop, buttonsHeight = h - 49 - c - kPageButtonsTop;
    auto button = [&](const char* id, const char* title, double x, double width, void (QQCommunicationViewController::*action)()) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setAccessibilityIdentifier(id);
        b->setFrame(CGRectMake(x, top, width, buttonsHeight));
        b->setTitle(title, UIControlStateNormal);
        b->setTitleColor(UIColor::colorWithWhite(1, 0.6), UIControlStateNormal);
        b->setTitleColor(UIColor::whiteColor(), UIControlStateSelected);
        b->addTarget(selfAs<QQCommunicationViewController>(), action, UIControlEventTouchUpInside);
        root->addSubview(b);
        return b;
    };
    callRecordBtn = button("callRecordBtn", "通话记录", 0, w * 0.35, &QQCommunicationViewController::callRecordBtnClick);
    dialingBtn = button("dialingBtn", "拨号", w * 0.35, w * 0.3, &QQCommunicationViewController::dialingBtnClick);
    contactsBtn = button("contactsBtn", "联系人", w * 0.65, w * 0.35, &QQCommunicationViewController::contectsBtnClick);
    if (auto d = dialingBtn.lock()) {
        // The dialer is a presented screen, not a page, so the click methods leave this button
        // unselected. Its colours are therefore turned round: bright at rest, dimmed while
        // pressed.
        d->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        d->setTitleColor(UIColor::colorWithWhite(1, 0.6), UIControlStateHighlighted);
    }

    auto pages = UIScrollView::initWithFrame(CGRectMake(0, h - 49 - c, w, c));
    pages->setAccessibilityIdentifier("pages");
    pages->setPagingEnabled(true);
    pages->setShowsHorizontalScrollIndicator(false);
    // The pages turn by their buttons only: a finger's sideways swipe on a record is its delete.
    pages->setScrollEnabled(false);
    root->addSubview(pages);
    scrollView = pages;
}

void QQCommunicationViewController::viewDidLoad() {
    const CGSize size = phoneTabScreenSize();
    const double w = size.width, c = pageHeight(w, size.height);
    if (auto bg = bgView.lock()) bg->setBackgroundColor(UIColor::whiteColor());
    // The tab's item is its stack's; the tab keeps its own picture where this one is not shipped.
    if (auto picture = UIImage::imageNamedIfPresent("ic_click_phone")) {
        auto nav = navigationController();
        (nav ? nav->tabBarItem() : tabBarItem())->setSelectedImage(picture);
    }
    if (auto b = callRecordBtn.lock()) b->setSelected(true);

    auto pages = scrollView.lock();
    // Two page widths: the records sit at x = 0 and the contacts at x = w, the two offsets that
    // the click methods set.
    pages->setContentSize(CGSizeMake(2 * w, c));

    tableView = UITableView::initWithFrame(CGRectMake(0, 0, w, c), UITableViewStylePlain);
    tableView->setAccessibilityIdentifier("recordsTable");
    tableView->setDataSource(selfAs<QQCommunicationViewController>());
    tableView->setDelegate(selfAs<QQCommunicationViewController>());
    tableView->registerCell(QQCallHistoryViewCell::kReuseIdentifier,
                            [](const std::string& id) { return QQCallHistoryViewCell::make(id); });
    tableView->setRowHeight(60);
    tableView->setTableFooterView(UIView::initWithFrame(CGRectZero));
    pages->addSubview(tableView);

    contactVC = makeController<QQContactViewController>(session_);
    // The contacts screen builds its table at full screen size; this frame cuts it down to the
    // right-hand page.
    contactVC->view()->setFrame(CGRectMake(w, 0, w, c));
    pages->addSubview(contactVC->view());
    addChildViewController(contactVC);

    // Weak, because the notification centre keeps the closure: a strong pointer would keep this
    // screen alive, and the destructor that removes the observer would not run.
    std::weak_ptr<QQCommunicationViewController> weak = selfAs<QQCommunicationViewController>();
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        "DismissFromCallBack", nullptr, platform::DispatchQueue::main(), [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->didReceiveNotification();
        });

    // The bar lies at y = -40 to 0 inside the table, above the first row, so it is out of sight
    // until the list is pulled down. scrollViewWillBeginDecelerating decides whether it stays in
    // view.
    auto bar = UIView::initWithFrame(CGRectMake(0, -kClearBarHeight, w, kClearBarHeight));
    bar->setAccessibilityIdentifier("clearBar");
    auto clear = UIButton::buttonWithType(UIButtonTypeSystem);
    clear->setAccessibilityIdentifier("deleteAllBtn");
    clear->setFrame(CGRectMake((w - 200) / 2, 5, 200, 30));
    clear->setTitle("清除所有通话记录", UIControlStateNormal);
    clear->layer()->borderWidth = 1;
    clear->layer()->borderColor = clear->titleColorForState(UIControlStateNormal);
    clear->layer()->cornerRadius = 5;
    clear->layer()->masksToBounds = true;
    clear->addTarget(selfAs<QQCommunicationViewController>(), &QQCommunicationViewController::deleteAllBtnClick,
                     UIControlEventTouchUpInside);
    bar->addSubview(clear);
    tableView->addSubview(bar);
}

void QQCommunicationViewController::viewWillAppear(bool) {
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
    reloadRecords();
}

void QQCommunicationViewController::reloadRecords() {
    dataSource = session_->database()->selectAllCallHistory();
    // The database's last row becomes row 0. Positions here therefore do not match the database's
    // order, which is why deletions go by call time.
    std::reverse(dataSource.begin(), dataSource.end());
    tableView->reloadData();
}

long QQCommunicationViewController::tableViewNumberOfRowsInSection(const Table&, long) { return long(dataSource.size()); }

UITableViewDataSource::Cell QQCommunicationViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                         const NSIndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<QQCallHistoryViewCell>(
        table->dequeueReusableCellWithIdentifier(QQCallHistoryViewCell::kReuseIdentifier, ip));
    if (cell && ip.row >= 0 && std::size_t(ip.row) < dataSource.size()) cell->setCallHistory(dataSource[std::size_t(ip.row)]);
    return cell;
}

void QQCommunicationViewController::tableViewCommitEditingStyleForRowAtIndexPath(const Table& table,
                                                                                 UITableViewCellEditingStyle,
                                                                                 const NSIndexPath& ip) {
    // Order matters after this check: the call time is read from the entry before the entry is
    // erased, and dataSource is already one shorter when the table animates the row away and asks
    // for its row count again.
    if (ip.row < 0 || std::size_t(ip.row) >= dataSource.size()) return;
    session_->database()->deleteCallHistoryWithCallTime(dataSource[std::size_t(ip.row)].callTime);
    dataSource.erase(dataSource.begin() + ip.row);
    table->deleteRowsAtIndexPaths({ip}, UITableViewRowAnimationFade);
}

void QQCommunicationViewController::deleteAllBtnClick() {
    // With nothing to delete there is no question to ask: the inset goes back to zero, which hides
    // the clear bar again, and a short message says why.
    if (dataSource.empty()) {
        tableView->setContentInset(UIEdgeInsetsZero);
        makeToast(view(), "没有通话记录", 1, ToastPosition::Center);
        return;
    }
    auto alert = UIAlertController::alertControllerWithTitle("提示", "确定删除所有通话记录？", UIAlertControllerStyleAlert);
    std::weak_ptr<QQCommunicationViewController> weak = selfAs<QQCommunicationViewController>();
    alert->addAction(UIAlertAction::actionWithTitle("删除", UIAlertActionStyleDestructive,
                                                    [weak](const std::shared_ptr<UIAlertAction>&) {
                                                        // The alert may outlive the screen, so the pointer
                                                        // is checked before use.
                                                        auto self = weak.lock();
                                                        if (!self) return;
                                                        // The call times come from dataSource, so it can be
                                                        // cleared only after this loop. The reload then
                                                        // empties the table, and the zero inset puts the
                                                        // clear bar away.
                                                        for (const auto& r : self->dataSource)
                                                            self->session_->database()->deleteCallHistoryWithCallTime(r.callTime);
                                                        self->dataSource.clear();
                                                        self->tableView->reloadData();
                                                        self->tableView->setContentInset(UIEdgeInsetsZero);
                                                    }));
    alert->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, nullptr));
    presentViewController(alert, true);
}

void QQCommunicationViewController::scrollViewWillBeginDecelerating(const Scroll& scroll) {
    // The inset is left alone while a row is being edited, so the list does not jump under an open
    // delete button.
    if (scroll != tableView || tableView->isEditing()) return;
    // The offset is negative while the list is pulled down. Let go at -55, the list keeps an inset
    // of 40 and the bar stays in view; at -25, or at exactly -40, the inset is zero and the bar
    // slides away.
    tableView->setContentInset(scroll->contentOffset().y < -kClearBarHeight ? UIEdgeInsetsMake(kClearBarHeight, 0, 0, 0)
                                                                            : UIEdgeInsetsZero);
}

void QQCommunicationViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    table->deselectRowAtIndexPath(ip, true);
    if (ip.row < 0 || std::size_t(ip.row) >= dataSource.size()) return;
    // A copy, so that the values used below do not depend on dataSource, which a reload replaces.
    const QQCallHistoryModel record = dataSource[std::size_t(ip.row)];
    const std::string phone = record.phoneNumber.value_or("");
    // For a record whose phone field holds the marker, the cleaned name is the number to call. The
    // name and the marker are still passed on unchanged below, so the new row has the same form
    // and can be tapped in the same way.
    const std::string number = QQFilterPhoneNumber(phone == kNumberNotStored ? record.name.value_or("") : phone);
    tempNumber = number;
    // recordFromContacts is left unset, so for a call-back number the row is written directly from
    // these values, without a search through the contacts.
    placeNumber(*this, session_, {number, number, record.name.value_or(""), phone, number});
}

void QQCommunicationViewController::callRecordBtnClick() {
    // Ends a running search before its page is left, so the contacts page is back to its full list
    // when next shown. contactVC is null until viewDidLoad has run.
    if (contactVC) contactVC->searchController()->setActive(false);
    if (auto b = callRecordBtn.lock()) b->setSelected(true);
    if (auto b = contactsBtn.lock()) b->setSelected(false);
    if (auto s = scrollView.lock()) s->setContentOffset(CGPointMake(0, 0));
}

void QQCommunicationViewController::contectsBtnClick() {
    if (auto b = contactsBtn.lock()) b->setSelected(true);
    if (auto b = callRecordBtn.lock()) b->setSelected(false);
    // One screen width to the right is where viewDidLoad placed the contacts page.
    if (auto s = scrollView.lock()) s->setContentOffset(CGPointMake(phoneTabScreenSize().width, 0));
}

void QQCommunicationViewController::dialingBtnClick() {
    if (contactVC) contactVC->searchController()->setActive(false);
    // A storyboard that yields no such screen leaves the tab as it is, apart from the ended
    // search.
    auto dial = UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("DialView");
    if (dial) presentViewController(dial, true);
}

void QQCommunicationViewController::didReceiveNotification() { callRecordBtnClick(); }
