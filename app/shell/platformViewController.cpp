/*
 * Builds the platform tab from two controllers: the root owns the navigation bar, the tab badge
 * and the notice-page observer, and embeds the content controller, which owns the strip, the
 * ticker and the picture table. Loading the content's view creates its views and sends the first
 * requests for captions and service account. Each appearance then refreshes the badge and asks for
 * the announcement, whose reply fills urlString, reloads the table and starts the ticker;
 * disappearing stops it. Replies, timer ticks and notifications hold the controllers weakly, so
 * one that arrives after a controller is gone does nothing.
 */
#include "shell/platformViewController.h"

#include <algorithm>
#include <cmath>

#include "accounts/MemberCornerSupport.h"
#include "api/AppClients.h"
#include "api/ChatClient.h"
#include "api/PlatformClient.h"
#include "base/AppSettings.h"
#include "base/NSString+Size.h"
#include "chat/ChatViewController.h"
#include "phone/QRCodeVC.h"
#include "phone/ShopWebScreens.h"
#include "phone/companyShowViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITabBarItem.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "session/AppSession.h"
#include "session/CalculateNotiGetCount.h"
#include "session/DatabaseManager.h"
#include "session/NotifyModel.h"
#include "session/QQCallHistoryModel.h"
#include "shell/NotiViewController.h"
#include "shell/NotificationInfoViewController.h"

using namespace ui;
using platform::Value;

namespace {

double platformScreenWidth() { return UIScreen::mainScreen()->bounds().size.width; }

// A missing key and a value that is not a string both give "", so the requests below are still
// sent, with an empty parameter.
std::string platformDefaultText(const std::string& key) {
    const auto value = platform::UserDefaults::standardUserDefaults().objectForKey(key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// rfind with position 0 can match only at the start, so this tests a prefix without scanning the
// rest.
bool isAbsoluteHttp(const std::string& s) { return s.rfind("http://", 0) == 0; }

}  // namespace

// ---- models and the picture row

SystemNotifyModel SystemNotifyModel::SystemNotifyModelWithDictionary(const Value& d) {
    // A missing key becomes "": for pic_url that means a tap on the picture opens nothing.
    return {api::text(d, "pic").value_or(""), api::text(d, "pic_url").value_or("")};
}

// The parts are joined without a separator, so serverRoot has to end in "/": with root "R/", pic
// "a.jpg" gives "R/data/upload/shop/common/a.jpg".
std::string SystemNotifyModel::pictureAddress(const std::string& serverRoot) const {
    // Only "http://" counts as absolute: anything else is a file of the shop upload folder.
    return isAbsoluteHttp(pic) ? pic : serverRoot + "data/upload/shop/common/" + pic;
}

void SystemMessageCell::initialize() {
    UITableViewCell::initialize();
    // The content view's size at this point need not be the row's final one; the flexible mask
    // below makes the picture follow it.
    image = UIImageView::initWithFrame(contentView()->bounds());
    image->setAccessibilityIdentifier("SystemMessageCell.image");
    image->setContentMode(UIViewContentModeScaleAspectFill);
    image->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    contentView()->addSubview(image);
}

// ---- the content screen

SecendViewControllerJK::SecendViewControllerJK(std::shared_ptr<AppSession> session) : session_(std::move(session)) {
    // Read once, at construction: without settings both stay empty, and later changes of the store
    // or server root are not picked up by this screen. The session itself must not be null.
    if (auto settings = session_->settings()) {
        root_ = settings->serverRoot();
        storeId_ = settings->storeId();
    }
}

// The showFlag observer outlives viewWillDisappear, so it is removed here; a token of 0 means none
// was added.
SecendViewControllerJK::~SecendViewControllerJK() {
    if (time) time->cancel();
    if (showFlagObserver_) platform::NotificationCenter::defaultCenter().removeObserver(showFlagObserver_);
}

// Frames come from the screen size, and subviews added later lie over earlier ones, which the
// notice count relies on.
void SecendViewControllerJK::loadView() {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto root = UIView::initWithFrame(CGRectMake(0, 0, w, h));
    root->setBackgroundColor(UIColor::colorWithWhite(0.922, 1));
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);

    buttonBackView = UIView::initWithFrame(CGRectMake(0, 0, w, kStripHeight));
    buttonBackView->setAccessibilityIdentifier("buttonBackView");
    buttonBackView->setBackgroundColor(UIColor::whiteColor());
    root->addSubview(buttonBackView);
    struct Entry {
        const char* picture;
        const char* id;
        const char* caption;
    };
    const Entry shown[4] = {{"pic_platform_shop", "weiShop", "微商城"},
                            {"pic_platform_company", "companyShow", "企业展示"},
                            {"pic_platform_notice", "noti", "通知"},
                            {"pic_platform_service", "CsOL", "在线客服"}};
    // Addresses of the outlets, in the order of `shown`, so the loop can fill them by index; the
    // two arrays must be kept in step.
    std::shared_ptr<UIButton>* pictures[4] = {&weiShop, &companyShow, &noti, &CsOL};
    std::shared_ptr<UILabel> captions[4];
    for (int k = 0; k < 4; ++k) {
        // The middle of column k: on a screen 320 points wide the centres are 40, 120, 200 and
        // 280, and the first 44-point picture starts at 18.
        const double centre = (k + 0.5) * w / 4;
        auto picture = UIButton::buttonWithType(UIButtonTypeCustom);
        picture->setFrame(CGRectMake(centre - 22, 12, 44, 44));
        picture->setAccessibilityIdentifier(shown[k].id);
        picture->setImage(UIImage::imageNamed(shown[k].picture), UIControlStateNormal);
        picture->setBackgroundColor(UIColor::whiteColor());
        buttonBackView->addSubview(picture);
        *pictures[k] = picture;
        auto caption = UILabel::initWithFrame(CGRectMake(k * w / 4, 60, w / 4, 20));
        caption->setAccessibilityIdentifier(std::string(shown[k].id) + ".caption");
        caption->setText(shown[k].caption);
        caption->setFont(UIFont::systemFontOfSize(13));
        caption->setTextColor(UIColor::darkGrayColor());
        caption->setTextAlignment(NSTextAlignmentCenter);
        buttonBackView->addSubview(caption);
        captions[k] = caption;
    }
    // These two captions are kept because loadNetData may rename them; the other two stay as they
    // are.
    shopTitle = captions[0];
    companyTitle = captions[1];
    // The middle of the third column, the notice entry. At width 320 it is 200: the picture spans
    // 178 to 222 and the red dot 212 to 228, so the dot overlaps the picture's right edge.
    const double noticeCentre = 2.5 * w / 4;
    notiBackView = UIView::initWithFrame(CGRectMake(noticeCentre + 12, 6, 16, 16));
    notiBackView->setAccessibilityIdentifier("notiBackView");
    notiBackView->setBackgroundColor(UIColor::redColor());
    buttonBackView->addSubview(notiBackView);
    // A sibling of the red dot with the same frame, not its child: it has to be added after the
    // dot to be drawn over it, and updateBadge has to hide both.
    label = UILabel::initWithFrame(notiBackView->frame());
    label->setAccessibilityIdentifier("notiCount");
    label->setFont(UIFont::systemFontOfSize(11));
    label->setTextColor(UIColor::whiteColor());
    label->setTextAlignment(NSTextAlignmentCenter);
    buttonBackView->addSubview(label);

    backView = UIView::initWithFrame(CGRectMake(0, kStripHeight + 1, w, kNoticeHeight));
    backView->setAccessibilityIdentifier("backView");
    backView->setBackgroundColor(UIColor::whiteColor());
    // The announcement label starts beyond the right edge and leaves past the left one, so
    // whatever is outside the bar has to be cut off.
    backView->setClipsToBounds(true);
    root->addSubview(backView);

    // 90 + 1 + 36 + 8 = 135: the strip, a one-point line, the announcement bar and a gap; the
    // table takes the height that is left.
    const double top = kStripHeight + 1 + kNoticeHeight + 8;
    tableView = UITableView::initWithFrame(CGRectMake(0, top, w, h - top), UITableViewStylePlain);
    tableView->setAccessibilityIdentifier("platformPictures");
    tableView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(tableView);
    setView(root);
}

void SecendViewControllerJK::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto self = selfAs<SecendViewControllerJK>();
    tableView->setDataSource(self);
    tableView->setDelegate(self);
    // setUpUI
    const double w = platformScreenWidth();
    // With the class registered, dequeuing can make a SystemMessageCell itself when none is
    // waiting for reuse.
    tableView->registerCell(SystemMessageCell::kReuseIdentifier, [](const std::string& id) {
        return makeCell<SystemMessageCell>(UITableViewCellStyleDefault, id);
    });
    const UIColor grey = UIColor::colorWithWhite(0.922, 1);
    tableView->setBackgroundColor(grey);
    tableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    auto footer = UIView::initWithFrame(CGRectMake(0, 0, w, 0));
    footer->setBackgroundColor(grey);
    tableView->setTableFooterView(footer);
    // The nib's entry pictures are turned a quarter with their images turned back, which shows
    // as upright square pictures: they are kept upright here.
    systemNoti = UILabel::initWithFrame(CGRectMake(w, 8, w, 20));
    systemNoti->setAccessibilityIdentifier("systemNoti");
    systemNoti->setFont(UIFont::systemFontOfSize(15));
    systemNoti->setTextColor(UIColor::blackColor());
    backView->addSubview(systemNoti);
    // Actions and ids follow the column order of loadView. The areas are added last, so they lie
    // over the pictures and captions and take the touches for the whole column; the picture
    // buttons have no action of their own.
    void (SecendViewControllerJK::*actions[4])() = {&SecendViewControllerJK::enterWeiShop,
                                                    &SecendViewControllerJK::enterCompanyShow,
                                                    &SecendViewControllerJK::showTheNoti, &SecendViewControllerJK::csOL};
    const char* ids[4] = {"entry.weiShop", "entry.companyShow", "entry.noti", "entry.CsOL"};
    entries.clear();
    for (int k = 0; k < 4; ++k) {
        auto area = UIButton::buttonWithType(UIButtonTypeCustom);
        area->setFrame(CGRectMake(k * w / 4, 0, w / 4, buttonBackView->bounds().size.height));
        area->setAccessibilityIdentifier(ids[k]);
        area->addTarget(self, actions[k], UIControlEventTouchUpInside);
        buttonBackView->addSubview(area);
        entries.push_back(area);
    }

    urlString.clear();
    number = 0;
    loadNetData();
    requeststoreData();
}

void SecendViewControllerJK::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->navigationBar()->setTintColor(UIColor::blackColor());
    // viewWillDisappear leaves this observer in place, so without the check each return to the tab
    // would add another and repeat the refresh.
    if (!showFlagObserver_) {
        std::weak_ptr<SecendViewControllerJK> weak = selfAs<SecendViewControllerJK>();
        showFlagObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            "showFlag", nullptr, nullptr, [weak](const platform::Notification&) {
                if (auto self = weak.lock()) self->showFlag();
            });
    }
    // Called directly as well, so every appearance refreshes the badge and the announcement
    // without waiting for a notification.
    showFlag();
}

// `number` is kept, so when the next announcement reply starts the ticker again the text goes on
// from where it stopped.
void SecendViewControllerJK::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    stopTicker();
}

void SecendViewControllerJK::showFlag() {
    updateBadge();
    reloadSystemNotify();
}

void SecendViewControllerJK::updateBadge() {
    getCount = CalculateNotiGetCount::sharedCalculateNotiGetCount();
    const auto count = getCount->nowNotiGetCount();
    // The label is cast to UIView because a braced list in a range-for needs one element type. A
    // radius of 8 on the 16-point squares makes them circles.
    for (const auto& v : {notiBackView, std::static_pointer_cast<UIView>(label)}) {
        v->layer()->cornerRadius = 8;
        v->setClipsToBounds(true);
        v->setHidden(count == 0);
    }
    // At zero the old text stays in the label, which is hidden by then.
    if (count != 0) label->setText(std::to_string(count));
}

// ---- entries

void SecendViewControllerJK::push(std::shared_ptr<UIViewController> screen) {
    // A null screen or a missing navigation controller makes this a no-op. The bar flag is set
    // first because it is read when the page is pushed.
    auto nav = navigationController();
    if (!screen || !nav) return;
    screen->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(screen, true);
}

void SecendViewControllerJK::enterWeiShop() { push(makeController<weiShopViewController>(session_)); }

void SecendViewControllerJK::enterCompanyShow() { push(makeController<companyShowViewController>(session_)); }

void SecendViewControllerJK::showTheNoti() { push(makeController<NotiViewController>()); }

// The account comes from storeArr, filled by requeststoreData either from the database or from a
// reply; while it is empty a tap gives the hint instead of a chat.
void SecendViewControllerJK::csOL() {
    if (storeArr.empty()) {
        // No service account known yet: ask for it again and let the member try once more.
        membercorner::textHint(view(), kLoadingText, kHintSeconds);
        requeststoreData();
        return;
    }
    const auto& account = storeArr.back();
    // The messaging account of a member is its name with the store id after it, but for the
    // platform's main store (as the shop pages' customer service has it).
    std::string mainStore;
    if (auto settings = session_->settings()) mainStore = settings->text("mainStoreId").value_or("");
    // With userName "member" and storeId_ "12", the chatter is "member12", or plain "member" when
    // the main store is "12" too. If the main store's id is unknown, the store id is appended.
    const std::string chatter =
        !mainStore.empty() && storeId_ == mainStore ? account.userName : account.userName + storeId_;
    auto chat = ChatViewController::make(session_, chatter, 0);
    if (!chat) return;
    // "<null>" is how a Foundation null object prints as text, so it counts as no nickname and the
    // chat's title is left alone.
    const std::string& nickname = account.nickname;
    if (!nickname.empty() && nickname != "<null>") chat->setTitle(nickname);
    push(chat);
}

// ---- requests

void SecendViewControllerJK::loadNetData() {
    std::weak_ptr<SecendViewControllerJK> weak = selfAs<SecendViewControllerJK>();
    session_->clients().platform->appSetting(platformDefaultText("doublestoreid"), [weak](const api::Result<api::AppSetting>& r) {
        auto self = weak.lock();
        if (!self || !r.ok()) return;  // the nib's captions stay
        // Each title is optional in the reply, and an absent one leaves its caption unchanged.
        if (r.value.shopTitle) self->shopTitle->setText(*r.value.shopTitle);
        if (r.value.platformTitle) self->companyTitle->setText(*r.value.platformTitle);
    });
}

// A row in the database is used without any request; the server is asked when there is none.
// storeArr is emptied first, so it stays empty until the reply comes, and csOL shows its hint
// meanwhile.
void SecendViewControllerJK::requeststoreData() {
    storeArr.clear();
    const auto rows = DatabaseManager::defaultManager()->selectShopUserInfoWithID(storeId_);
    if (!rows.empty()) {
        const auto& r = rows.back();
        storeArr.push_back({r.userId.value_or(""), r.name.value_or(""), r.userIcon.value_or(""), r.storeName.value_or("")});
        return;
    }
    // csOL comes here on every tap made without an account, so this flag keeps repeated taps from
    // sending further requests.
    if (storeAsked_) return;
    storeAsked_ = true;
    std::weak_ptr<SecendViewControllerJK> weak = selfAs<SecendViewControllerJK>();
    // Copied into the closure, so the account is saved under the store id it was asked for.
    const std::string root = root_, storeId = storeId_;
    session_->clients().chat->isStore(storeId, [weak, root, storeId](const api::Result<api::StoreAccount>& reply) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the result is checked: a failed reply must also allow the next tap to ask
        // again.
        self->storeAsked_ = false;
        // Only an "ok" reply naming the account is kept.
        if (!reply.ok()) return;
        const auto& a = reply.value;
        PlatformServiceAccount account{a.memberName, a.nickname.value_or(""), "", a.storeName.value_or("")};
        // Without an avatar the path stays "" rather than naming the bare folder. root must end in
        // "/" here as well.
        if (a.avatar) account.avatarURLPath = root + "data/upload/mobile/useravatar/" + *a.avatar;
        self->storeArr.push_back(account);
        // The reverse of the mapping above: the messaging name goes into userId and the address
        // into userIcon, so a later call finds the row and needs no request.
        QQCallHistoryModel m;
        m.userId = account.userName;
        m.userIcon = account.avatarURLPath;
        m.name = account.nickname;
        m.isStore = false;
        m.storeID = storeId;
        m.storeName = account.storeName;
        DatabaseManager::defaultManager()->insertShopUserInfoWithModel(m);
    });
}

void SecendViewControllerJK::reloadSystemNotify() {
    std::weak_ptr<SecendViewControllerJK> weak = selfAs<SecendViewControllerJK>();
    session_->clients().platform->systemNotice(
        platformDefaultText("username"), storeId_, [weak](const api::Result<api::SystemNotice>& r) {
            auto self = weak.lock();
            if (!self) return;
            // A network failure is the one failure the member is told about; others return
            // silently below.
            if (r.failure == api::Failure::network) {
                membercorner::textHint(self->view(), kTimeoutText, kHintSeconds);
                return;
            }
            if (!r.ok()) return;  // the previous announcement and pictures stay
            const std::string text = "系统公告：" + r.value.showText.value_or("");
            self->systemNoti->setText(text);
            // The huge limits keep the text from wrapping, so this is its one-line width, which
            // goLoop uses both as the label's width and for the length of a round. The font has to
            // match the label's 15 points, or the text would be measured wrongly.
            self->size = sizeWithFontMaxSize(text, UIFont::systemFontOfSize(15), CGSizeMake(1e9, 1e9));
            self->startTicker();
            // The table's section count and rows read urlString directly, so the reload has to
            // follow the change at once.
            self->urlString.clear();
            for (const auto& p : r.value.pictures) self->urlString.push_back({p.pic, p.picURL});
            self->tableView->reloadData();
        });
}

// ---- the ticker

void SecendViewControllerJK::stopTicker() {
    // May be called with no ticker running; the pointer is cleared afterwards so a cancelled timer
    // is not kept.
    if (time) time->cancel();
    time = nullptr;
}

void SecendViewControllerJK::startTicker() {
    // One ticker at a time: a reply that comes while one runs replaces it.
    stopTicker();
    // The controller owns the timer and the timer owns this closure: a strong pointer here would
    // form a cycle, and the destructor would not run.
    std::weak_ptr<SecendViewControllerJK> weak = selfAs<SecendViewControllerJK>();
    time = platform::DispatchTimer::create(nullptr);
    time->setTimer(platform::seconds(kTickSeconds), platform::seconds(kTickSeconds));
    time->setEventHandler([weak] {
        if (auto self = weak.lock()) self->goLoop();
    });
    time->resume();
}

// One tick moves the text by half a point. With w = 320 and a text 200 points wide, number climbs
// to 1040, where x = 320 - 520 = -200 and the text has just left on the left; the next tick sets
// it to 0, back at x = 320. A round takes about 13.5 seconds.
void SecendViewControllerJK::goLoop() {
    const double w = platformScreenWidth();
    if (number * 0.5 < size.width + w) ++number;
    else number = 0;
    systemNoti->setFrame(CGRectMake(w - number * 0.5, 7, size.width, 20));
}

// ---- the picture list

std::optional<long> SecendViewControllerJK::numberOfSectionsInTableView(const Table&) { return long(urlString.size()); }

// Each picture is a section of its own with a single row, which lets the section footers serve as
// gaps; so ip.section, not ip.row, is the index into urlString.
std::shared_ptr<UITableViewCell> SecendViewControllerJK::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                       const NSIndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<SystemMessageCell>(
        table->dequeueReusableCellWithIdentifier(SystemMessageCell::kReuseIdentifier, ip));
    if (!cell) cell = makeCell<SystemMessageCell>(UITableViewCellStyleDefault, SystemMessageCell::kReuseIdentifier);
    // A section outside the list gets a cell with no picture loaded into it instead of reading
    // past the end.
    if (ip.section < 0 || ip.section >= long(urlString.size())) return cell;
    const auto& model = urlString[std::size_t(ip.section)];
    ImageLoader::setImageWithURL(cell->image, model.pictureAddress(root_), nullptr, ImageLoaderRefreshCached);
    // Aspect fill draws past the view's edges when the proportions differ, which would cover the
    // neighbouring gaps.
    cell->image->setClipsToBounds(true);
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    return cell;
}

// Rows are half as high as the screen is wide: 160 points at width 320.
std::optional<double> SecendViewControllerJK::tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath&) {
    return platformScreenWidth() * 0.5;
}

// The gap goes between pictures, not after the last: with three, sections 0 and 1 get 8 points and
// section 2 gets 0. Adding 1 to section, rather than taking 1 from the size, also keeps an empty
// list from underflowing.
std::optional<double> SecendViewControllerJK::tableViewHeightForFooterInSection(const Table&, long section) {
    return section + 1 < long(urlString.size()) ? 8.0 : 0.0;
}

std::shared_ptr<UIView> SecendViewControllerJK::tableViewViewForFooterInSection(const Table&, long) {
    auto gap = UIView::initWithFrame(CGRectMake(0, 0, platformScreenWidth(), 8));
    // The same grey as the table's background, so the footer looks like empty space.
    gap->setBackgroundColor(UIColor::colorWithWhite(0.922, 1));
    return gap;
}

void SecendViewControllerJK::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    table->deselectRowAtIndexPath(ip, true);
    if (ip.section < 0 || ip.section >= long(urlString.size())) return;
    const std::string link = urlString[std::size_t(ip.section)].pic_url;
    if (link.empty()) return;
    push(makeController<DetailWebViewController>(link));
}

// A plain table pins section footers to its bottom edge; the negative bottom inset moves that edge
// down by the footer's 8 points, so the gaps scroll along with the pictures.
void SecendViewControllerJK::scrollViewDidScroll(const Scroll& scroll) {
    const double y = scroll->contentOffset().y;
    const double b = scroll->contentSize().height - scroll->frame().size.height;
    // The first matching range wins. With b = 100, y = 5 gives a top inset of -5 and y = 50 gives
    // -8, both with -8 at the bottom. Pulled above the top or beyond b, the insets stay as last
    // set.
    if (y >= 0 && y <= 8)
        scroll->setContentInset(UIEdgeInsetsMake(-y, 0, -8, 0));
    else if (y > 8 && y <= b - 8)
        scroll->setContentInset(UIEdgeInsetsMake(-8, 0, -8, 0));
    else if (y >= b - 8 && y <= b)
        scroll->setContentInset(UIEdgeInsetsMake(-y, 0, -(b - 8), 0));
}

// ---- the tab's root

platformViewController::platformViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

// Covers a controller destroyed while still on screen; otherwise viewWillDisappear has already
// removed the observer and zeroed the token.
platformViewController::~platformViewController() {
    if (notiObserver_) platform::NotificationCenter::defaultCenter().removeObserver(notiObserver_);
}

void platformViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // Keeps the view from extending under the bars, so the content placed at its top edge is not
    // covered by the navigation bar.
    setEdgesForExtendedLayout(UIRectEdgeNone);
    if (auto nav = navigationController()) nav->navigationBar()->setTintColor(UIColor::blackColor());
    navigationItem()->setTitle(kTitle);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithImage(
        UIImage::imageNamed("ic_scan"), UIBarButtonItemStylePlain, selfAs<platformViewController>(),
        &platformViewController::scan));
    content = makeController<SecendViewControllerJK>(session_);
    // Asking for the view is what loads it, so the content's loadView and viewDidLoad, with their
    // first requests, run at this point.
    content->view()->setFrame(view()->bounds());
    content->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view()->addSubview(content->view());
    // As a child, the content finds the navigation controller through this parent; without it,
    // push in the content would do nothing.
    addChildViewController(content);
}

void platformViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) NavigationBarHelper::reset(nav->navigationBar());
    if (!notiObserver_) {
        std::weak_ptr<platformViewController> weak = selfAs<platformViewController>();
        notiObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            "gotoNotiView", nullptr, nullptr, [weak](const platform::Notification& n) {
                if (auto self = weak.lock()) self->gotoNotiView(n.userInfo);
            });
    }
    getCount = CalculateNotiGetCount::sharedCalculateNotiGetCount();
    const auto count = getCount->nowNotiGetCount();
    auto nav = navigationController();
    // Inside a navigation controller it is that controller's item the tab bar shows, so the badge
    // goes there; the screen's own item is the fallback. An empty value removes the badge.
    const auto item = nav ? nav->tabBarItem() : tabBarItem();
    item->setBadgeValue(count >= 1 ? std::optional<std::string>(std::to_string(count)) : std::nullopt);
}

void platformViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    if (notiObserver_) platform::NotificationCenter::defaultCenter().removeObserver(notiObserver_);
    // Zeroing the token lets viewWillAppear add the observer again and keeps the destructor from
    // removing it twice.
    notiObserver_ = 0;
}

void platformViewController::gotoNotiView(const Value& object) {
    // The type is checked first, so a notification without a userInfo object is ignored. A missing
    // "url" does not stop the page: it opens with an empty address.
    if (!object.is_object() || api::text(object, "Key").value_or("") != "ToNoti") return;
    NotifyModel model;
    model.url = api::text(object, "url").value_or("");
    auto page = makeController<NotificationInfoViewController>();
    // Set before the push, so the page has its address by the time its view loads.
    page->setModel(model);
    page->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(page, true);
}

void platformViewController::scan() {
    auto scanner = makeController<QRCodeVC>(session_);
    scanner->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(scanner, true);
}
