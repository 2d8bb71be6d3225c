/*
 * Runs the keypad dialer. Each key or delete changes the text field and searches dataSource again;
 * the first hit goes to the section header, and the whole searchList becomes rows while the shared
 * Opened flag is set. dataSource is read from the search archive when the view loads, when the
 * import reports its end, or through a poll on the first launch. The header's arrow leads to
 * expandChanged, which trades the keypad for a longer list by changing two height constraints. The
 * call key and a tapped match both end in placeNumber, and viewWillAppear starts again from an
 * empty number.
 */
#include "phone/QQDialViewController.h"

#include <cstdio>

#include "base/KeyedArchive.h"
#include "base/NSString+AdditionToPinyin.h"
#include "phone/QQCallBackViewController.h"
#include "phone/QQCallPlacing.h"
#include "phone/QQContactsImport.h"
#include "phone/QQContactViewController.h"
#include "phone/QQDialHeaderView.h"
#include "phone/QQFirstSectionHelper.h"
#include "phone/QQPhoneCells.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/Toast.h"

using namespace ui;

namespace {

// Follows the tags 1 to 12 of the number keys, so keyEntrance can walk one unbroken range.
constexpr long kCallKeyTag = 13;

CGSize dialScreenSize() { return UIScreen::mainScreen()->bounds().size; }

// The key size and the keypad's height on a W × H screen.
std::pair<double, double> keypadGeometry(double w, double h) {
    // Short screens size the keys from the height, so that the keypad leaves 201 points above it.
    // At 320 × 480 a key is 264 / 5 - 15 = 37.8 and the keypad 52.8 × 5 + 15 = 279.
    if (h < 500) {
        const double d = (h - 201 - 15) / 5 - 15;
        return {d, (d + 15) * 5 + 15};
    }
    // Taller screens size the keys from the width. At 320 × 568 a key is about 45.7 and the keypad
    // about 60.7 × 5 + 35 = 338.6 high.
    const double d = w / 7;
    return {d, (d + 15) * 5 + 35};
}

// With a view in `to`, the same attribute of both views is tied together; with null, `constant` is
// an absolute size. The constraint takes effect once it is added to a view.
std::shared_ptr<NSLayoutConstraint> pinDialView(const std::shared_ptr<UIView>& view, NSLayoutAttribute a,
                                        const std::shared_ptr<UIView>& to, double constant) {
    return NSLayoutConstraint::constraintWithItem(view, a, NSLayoutRelationEqual, to, to ? a : NSLayoutAttributeNotAnAttribute,
                                                  1, constant);
}

}  // namespace

QQDialViewController::QQDialViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

QQDialViewController::~QQDialViewController() {
    // The notification centre and the timer can outlive this screen, so both are told to stop
    // here.
    for (const auto& t : observers_) platform::NotificationCenter::defaultCenter().removeObserver(t);
    if (timer_) timer_->cancel();
}

// The scene: a green bar with the back button, the number row with the delete key, the list
// below it and the keypad at the bottom, their heights held by two constraints.
void QQDialViewController::loadView() {
    const CGSize size = dialScreenSize();
    const double w = size.width, h = size.height;
    auto root = UIView::initWithFrame(CGRectMake(0, 0, w, h));
    root->setBackgroundColor(UIColor::whiteColor());
    setView(root);

    auto bar = UIView::initWithFrame(CGRectMake(0, 0, w, 64));
    bar->setBackgroundColor(QQPhoneAccentColor());
    root->addSubview(bar);
    auto title = UILabel::initWithFrame(CGRectMake(60, 20, w - 120, 44));
    title->setText("拨号");
    title->setTextColor(UIColor::whiteColor());
    title->setFont(UIFont::boldSystemFontOfSize(18));
    title->setTextAlignment(NSTextAlignmentCenter);
    bar->addSubview(title);
    auto back = UIButton::buttonWithType(UIButtonTypeCustom);
    back->setAccessibilityIdentifier("backBtn");
    back->setFrame(CGRectMake(0, 20, 60, 44));
    back->setTitle("返回", UIControlStateNormal);
    back->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    back->addTarget(selfAs<QQDialViewController>(), &QQDialViewController::backBtnClick, UIControlEventTouchUpInside);
    bar->addSubview(back);

    auto field = UITextField::initWithFrame(CGRectMake(15, 64, w - 80, 49));
    field->setAccessibilityIdentifier("textNumber");
    field->setFont(UIFont::systemFontOfSize(28));
    field->setTextAlignment(NSTextAlignmentCenter);
    field->setUserInteractionEnabled(false);  // typed by the keypad only
    root->addSubview(field);
    // The root view owns the field and the member is weak, as with the delete key, the table and
    // the keypad. That is why later code locks them and checks for null.
    textNumber = field;
    auto del = UIButton::buttonWithType(UIButtonTypeCustom);
    del->setAccessibilityIdentifier("deleteBtn");
    del->setFrame(CGRectMake(w - 60, 69, 50, 40));
    del->setTitle("删除", UIControlStateNormal);
    del->setTitleColor(UIColor::grayColor(), UIControlStateNormal);
    del->addTarget(selfAs<QQDialViewController>(), &QQDialViewController::deleteBtnClick, UIControlEventTouchUpInside);
    root->addSubview(del);
    deleteBtn = del;
    auto line = UIView::initWithFrame(CGRectMake(0, kNumberBottom - 1, w, 1));
    line->setBackgroundColor(UIColor::colorWithWhite(0.9, 1));
    root->addSubview(line);

    // The same height feeds the starting frames and the constraints below, so the first layout
    // pass moves nothing.
    const double pad = keypadGeometry(w, h).second;
    auto table = UITableView::initWithFrame(CGRectMake(0, kNumberBottom, w, h - kNumberBottom - pad));
    table->setAccessibilityIdentifier("dialTable");
    table->setDataSource(selfAs<QQDialViewController>());
    table->setDelegate(selfAs<QQDialViewController>());
    root->addSubview(table);
    tableView = table;
    auto keypad = UIView::initWithFrame(CGRectMake(0, h - pad, w, pad));
    keypad->setAccessibilityIdentifier("dialPadView");
    keypad->setBackgroundColor(UIColor::whiteColor());
    root->addSubview(keypad);
    dialPadView = keypad;

    // These two are kept because their constants change later: expandChanged stretches the table
    // and flattens the keypad, then puts both back. The table hangs from the top and the keypad
    // stands on the bottom edge, so a changed height moves the inner edges only.
    tableViewHeight = pinDialView(table, NSLayoutAttributeHeight, nullptr, h - kNumberBottom - pad);
    dialViewHeight = pinDialView(keypad, NSLayoutAttributeHeight, nullptr, pad);
    root->addConstraints({pinDialView(table, NSLayoutAttributeLeft, root, 0), pinDialView(table, NSLayoutAttributeWidth, root, 0),
                          pinDialView(table, NSLayoutAttributeTop, root, kNumberBottom), tableViewHeight,
                          pinDialView(keypad, NSLayoutAttributeLeft, root, 0), pinDialView(keypad, NSLayoutAttributeWidth, root, 0),
                          pinDialView(keypad, NSLayoutAttributeBottom, root, 0), dialViewHeight});
}

void QQDialViewController::viewDidLoad() {
    // Weak, because the notification centre and the timer keep these handlers; a strong pointer
    // would hold the screen in memory after it is dismissed.
    std::weak_ptr<QQDialViewController> weak = selfAs<QQDialViewController>();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The import posts from its own queue: the source changes on main only.
    observers_.push_back(center.addObserver(QQContactsImport::kCompletedNotification, nullptr,
                                            platform::DispatchQueue::main(), [weak](const platform::Notification&) {
                                                if (auto self = weak.lock()) self->updateSearchSource();
                                            }));
    observers_.push_back(center.addObserver("DismissFromCallBack", nullptr, platform::DispatchQueue::main(),
                                            [weak](const platform::Notification&) {
                                                if (auto self = weak.lock()) self->dismissViewControllerAnimated(false);
                                            }));

    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // The key reads true once a first launch has been recorded, the reverse of what its name
    // suggests. In that case the archive is read at once; if an import is still running, its
    // notification fills the source again later.
    if (defaults.boolForKey(QQContactViewController::kFirstLaunchKey)) {
        updateSearchSource();
    } else {
        // Stored before the poll begins, so the next load of this screen takes the direct path
        // even if this poll never saw the import finish.
        defaults.setObject(QQContactViewController::kFirstLaunchKey, true);
        defaults.synchronize();
        // The timer fires on the main queue because its handler changes dataSource and reloads the
        // table.
        timer_ = platform::DispatchTimer::create(platform::DispatchQueue::main());
        timer_->setTimer(platform::seconds(kPollSeconds), platform::seconds(kPollSeconds));
        timer_->setEventHandler([weak] {
            if (auto self = weak.lock()) self->loadSearchSource();
        });
        timer_->resume();
    }

    if (auto table = tableView.lock()) {
        table->setRowHeight(60);
        table->setSectionHeaderHeight(60);
        table->registerCell(QQContactViewCell::kReuseIdentifier,
                            [](const std::string& id) { return QQContactViewCell::make(id); });
        // An empty footer keeps the table from drawing separator lines for blank rows under the
        // last match.
        auto footer = UIView::initWithFrame(CGRectZero);
        footer->setBackgroundColor(UIColor::clearColor());
        table->setTableFooterView(footer);
    }
    // Needs the two constraints and the keypad view made in loadView.
    buildKeypad();
    if (auto b = deleteBtn.lock()) b->setHidden(true);
}

void QQDialViewController::buildKeypad() {
    const CGSize size = dialScreenSize();
    const double w = size.width, h = size.height;
    const auto [d, pad] = keypadGeometry(w, h);
    keySize_ = d;
    // The height is set before the two temp values are taken. They are the collapsed sizes that
    // expandChanged restores, so they must be read before any expansion changes the constants.
    dialViewHeight->setConstant(pad);
    tempTableHeight = tableViewHeight->constant();
    tempDialHeight = dialViewHeight->constant();
    auto keypad = dialPadView.lock();
    if (!keypad) return;
    // Three keys and four equal gaps fill the width. On taller screens the gap equals the key,
    // since (w - 3w/7) / 4 is w/7; at 320 × 480 it is (320 - 113.4) / 4 = 51.65.
    const double g = (w - 3 * d) / 4;
    static const char* const kTitles[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
    for (int i = 0; i < 12; ++i) {
        auto key = UIButton::buttonWithType(UIButtonTypeCustom);
        // The remainder picks the column and the quotient the row: index 7, the key "8", sits in
        // column 1 of row 2.
        key->setFrame(CGRectMake(g + (d + g) * (i % 3), (d + 15) * (i / 3), d, d));
        char image[16];
        std::snprintf(image, sizeof image, "keyboard_%d", i + 1);
        // Drawn keys stand in where the key pictures are not shipped.
        if (auto picture = UIImage::imageNamedIfPresent(image)) {
            key->setBackgroundImage(picture, UIControlStateNormal);
        } else {
            key->setTitle(kTitles[i], UIControlStateNormal);
            key->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
            key->setBackgroundColor(UIColor::colorWithWhite(0.93, 1));
            key->layer()->cornerRadius = d / 2;
            key->layer()->masksToBounds = true;
        }
        key->setAccessibilityIdentifier(std::string("key") + kTitles[i]);
        // Tags 1 to 9 are the digits themselves, then 10 is "*", 11 is "0" and 12 is "#".
        // numberKeyDidPressed decodes the same scheme, so the two must change together.
        key->setTag(i + 1);
        key->addTarget(selfAs<QQDialViewController>(), &QQDialViewController::numberKeyDidPressed,
                       UIControlEventTouchUpInside);
        keypad->addSubview(key);
    }
    auto call = UIButton::buttonWithType(UIButtonTypeCustom);
    // The middle column starts at d + 2g, and this key is 5 wider than the others, so it begins
    // 2.5 further left to stay centred. It stands below the four key rows, with 30 points left
    // under it on taller screens and 17.5 on short ones.
    call->setFrame(CGRectMake(d + 2 * g - 2.5, 4 * (d + 15) + (h < 500 ? 7.5 : 15), d + 5, d + 5));
    if (auto picture = UIImage::imageNamedIfPresent("pic_dialkey")) {
        call->setBackgroundImage(picture, UIControlStateNormal);
    } else {
        call->setTitle("呼叫", UIControlStateNormal);
        call->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        call->setBackgroundColor(QQPhoneAccentColor());
        call->layer()->cornerRadius = (d + 5) / 2;
        call->layer()->masksToBounds = true;
    }
    call->setAccessibilityIdentifier("dialBtn");
    call->setTag(kCallKeyTag);
    call->addTarget(selfAs<QQDialViewController>(), &QQDialViewController::dialBtnClick, UIControlEventTouchUpInside);
    keypad->addSubview(call);
}

// The matches of the number typed before go with it, and so does the delete key (shown again
// after the call-back screen closes, they would stand for a number no longer there).
void QQDialViewController::viewWillAppear(bool) {
    setTyped("");
    searchList.clear();
    if (auto b = deleteBtn.lock()) b->setHidden(true);
    // Closed before the reload, since the row count and the header's look both follow this flag.
    QQFirstSectionHelper::sharedHelper().setOpened(false);
    if (auto table = tableView.lock()) table->reloadData();
    keyEntrance();
}

// Drops the keys 400 points below their places and lets them spring back one after another, with
// the table hidden at the start. It runs when the screen appears and again when an expanded list
// is collapsed.
void QQDialViewController::keyEntrance() {
    auto keypad = dialPadView.lock();
    auto table = tableView.lock();
    if (!keypad || !table) return;
    table->setHidden(true);
    std::weak_ptr<UITableView> weakTable = table;
    for (long tag = 1; tag <= kCallKeyTag; ++tag) {
        auto key = keypad->viewWithTag(tag);
        if (!key) continue;
        const CGPoint rest = key->center();
        key->setCenter(CGPointMake(rest.x, rest.y + 400));
        std::weak_ptr<UIView> weakKey = key;
        // The delay grows with the tag: key "1" starts after 0.05 s and the call key after 0.65 s.
        // Each takes 0.7 s, so the last settles at about 1.35 s.
        UIView::animateWithDuration(
            0.7, 0.05 * double(tag), 0.7, 1.0, 0,
            [weakKey, rest] {
                if (auto k = weakKey.lock()) k->setCenter(rest);
            },
            [weakTable](bool) {
                // Each key's completion shows the table, so it is back once the first key has
                // settled, at about 0.75 s; the later calls change nothing.
                if (auto t = weakTable.lock()) t->setHidden(false);
            });
    }
}

void QQDialViewController::backBtnClick() { dismissViewControllerAnimated(true); }

std::string QQDialViewController::typed() const {
    auto field = textNumber.lock();
    return field ? field->text() : std::string();
}

void QQDialViewController::setTyped(const std::string& text) {
    if (auto field = textNumber.lock()) field->setText(text);
}

void QQDialViewController::numberKeyDidPressed(const std::shared_ptr<UIButton>& key) {
    const long tag = key ? key->tag() : 0;
    // The last three keys need their own case, as their tags are not their characters: tag 5 types
    // "5", but tag 11 types "0".
    const std::string c = tag == 12 ? "#" : tag == 11 ? "0" : tag == 10 ? "*" : std::to_string(tag);
    setTyped(typed() + c);
    if (auto b = deleteBtn.lock()) b->setHidden(false);
    updateSearchListWithKeyWords(typed());
}

void QQDialViewController::deleteBtnClick() {
    std::string text = typed();
    // The guard is needed because pop_back on an empty string is undefined.
    if (text.empty()) {
        if (auto b = deleteBtn.lock()) b->setHidden(true);
        return;
    }
    text.pop_back();  // the keys type ASCII only
    setTyped(text);
    if (text.empty()) {
        if (auto b = deleteBtn.lock()) b->setHidden(true);
        // With the number gone the list has to close. The headers hear this, clear the Opened flag
        // and call back into expandChanged, which brings the keypad up again.
        platform::NotificationCenter::defaultCenter().post(QQDialHeaderView::kDealWithExpandBtnNotification,
                                                           shared_from_this());
    }
    // Runs for the emptied text as well, so searchList follows the field: "12" becomes "1" and is
    // searched as "1", then "" is searched as "".
    updateSearchListWithKeyWords(text);
}

// Replaces the whole source. A missing archive, or one that is not an array, leaves it empty.
// searchList is left alone, so new contacts show up with the next key pressed.
void QQDialViewController::updateSearchSource() {
    dataSource.clear();
    const auto archive = keyedarchive::unarchiveObjectWithFile(QQFirstSectionHelper::sharedHelper().searchSourcePath());
    if (archive && archive->is_array())
        for (const auto& r : *archive) dataSource.push_back(QQContactModel::decode(r));
    if (auto table = tableView.lock()) table->reloadData();
}

// Called from the poll timer, so timer_ is set whenever this runs. The import writes the search
// archive before it sets completed, so a tick that sees the flag can read the finished file and
// end the poll.
void QQDialViewController::loadSearchSource() {
    if (!QQFirstSectionHelper::sharedHelper().isCompleted()) return;
    updateSearchSource();
    timer_->cancel();
    timer_.reset();
}

void QQDialViewController::updateSearchListWithKeyWords(const std::string& k) {
    // Searches the full source each time instead of narrowing the last result, which is why
    // deleting a character brings matches back.
    searchList = QQKeypadSearch(dataSource, k);
    if (auto table = tableView.lock()) table->reloadData();
}

long QQDialViewController::tableViewNumberOfRowsInSection(const Table&, long) {
    // While the list is closed the section has no rows and its header alone stands for the best
    // match.
    return QQFirstSectionHelper::sharedHelper().isOpened() ? long(searchList.size()) : 0;
}

UITableViewDataSource::Cell QQDialViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                const NSIndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<QQContactViewCell>(
        table->dequeueReusableCellWithIdentifier(QQContactViewCell::kReuseIdentifier, ip));
    // Row 0 is the match the closed header showed; once expanded, the header turns into a caption
    // and the match moves here. An index outside the list leaves the cell as it was dequeued.
    if (cell && ip.row >= 0 && std::size_t(ip.row) < searchList.size()) {
        const auto& m = searchList[std::size_t(ip.row)];
        cell->setContact(m.contact, m.nameHighlight, m.numberHighlight);
    }
    return cell;
}

std::optional<double> QQDialViewController::tableViewHeightForHeaderInSection(const Table&, long) { return 60; }

std::shared_ptr<UIView> QQDialViewController::tableViewViewForHeaderInSection(const Table& table, long) {
    auto header = QQDialHeaderView::headerViewWithTableView(table);
    // The table keeps the header and the header keeps this closure, so a strong pointer would tie
    // the screen to its own view in a cycle.
    std::weak_ptr<QQDialViewController> weak = selfAs<QQDialViewController>();
    header->clickExpend = [weak](const std::shared_ptr<QQDialHeaderView>&) {
        if (auto self = weak.lock()) self->expandChanged();
    };
    header->setModel(searchList.empty() ? std::nullopt : std::optional<QQDialMatch>(searchList.front()));
    // A header from the pool may carry the look of an earlier state of the flag.
    header->applyLook();
    if (header->gestureRecognizers().empty())  // a reused header keeps its recogniser
        header->addGestureRecognizer(
            UITapGestureRecognizer::initWithTarget(selfAs<QQDialViewController>(), &QQDialViewController::tapHeaderView));
    return header;
}

// Called after the header has flipped the Opened flag, so the flag tells the direction to go.
void QQDialViewController::expandChanged() {
    const CGSize size = dialScreenSize();
    if (QQFirstSectionHelper::sharedHelper().isOpened()) {
        std::weak_ptr<QQDialViewController> weak = selfAs<QQDialViewController>();
        if (auto keypad = dialPadView.lock()) {
            std::weak_ptr<UIView> weakPad = keypad;
            const CGPoint c = keypad->center();
            UIView::animateWithDuration(
                0.25,
                [weakPad, c] {
                    if (auto p = weakPad.lock()) p->setCenter(CGPointMake(c.x, c.y + 400));
                },
                [weak, size](bool) {
                    // The heights change only when the slide is over; changed earlier, the layout
                    // would squash the keypad while it is still moving. On a 568-point screen the
                    // table becomes 568 - 154 = 414 high.
                    auto self = weak.lock();
                    if (!self) return;
                    self->tableViewHeight->setConstant(size.height - 144 - 10);
                    self->dialViewHeight->setConstant(0);
                });
        }
        // Remembers that the keypad was sent away, so that closing brings it back with the
        // entrance.
        hasCell = true;
    } else {
        tableViewHeight->setConstant(tempTableHeight);
        dialViewHeight->setConstant(tempDialHeight);
        // Several headers can answer one notification, and each then lands here. The first clears
        // hasCell, so the entrance plays once, and the repeats merely set the same heights again.
        if (hasCell) keyEntrance();
        hasCell = false;
    }
    if (auto table = tableView.lock()) table->reloadData();
}

void QQDialViewController::tapHeaderView() {
    // An open header shows the caption and not a match, so a tap on it places no call.
    if (QQFirstSectionHelper::sharedHelper().isOpened()) return;
    if (!searchList.empty()) placeMatch(0);
}

void QQDialViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    if (searchList.empty()) return;
    table->deselectRowAtIndexPath(ip, true);
    if (ip.row >= 0 && std::size_t(ip.row) < searchList.size()) placeMatch(std::size_t(ip.row));
}

void QQDialViewController::placeMatch(std::size_t index) {
    // Expects an index inside searchList; both callers check it. The contact is copied, so its
    // texts stay valid if searchList is cleared while the call is being placed.
    const QQContactModel contact = searchList[index].contact;
    const std::string stored = contact.phoneNumber.value_or("");
    tempNumber = stored;
    // The filtered number goes first and the stored form fills the other number fields, so the
    // number keeps the form it has in the address book.
    placeNumber(*this, session_, {QQFilterPhoneNumber(stored), stored, contact.name.value_or(""), stored, stored});
}

void QQDialViewController::dialBtnClick() {
    const std::string number = typed();
    if (number.empty()) {
        // The message is attached to the window; with no window it is skipped, and no call is
        // placed either way.
        if (std::shared_ptr<UIView> window = view()->window()) makeToast(window, "号码不能为空", 1, ToastPosition::Center);
        return;
    }
    tempNumber = number;
    QQPlacedNumber placed{number, number, number, "未存储号码", number};
    placed.recordFromContacts = dataSource;  // as they are now: main may replace them later
    placeNumber(*this, session_, placed);
}
