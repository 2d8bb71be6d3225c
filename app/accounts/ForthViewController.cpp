/*
 * Builds the member's own tab, a header with wall, avatar, name, signature and balance above a
 * table of shortcuts, and opens the screens behind them. Each appearance resets the rows, shows
 * the profile and wall from the database or else requests them, and asks for balance and sign-in
 * permission when a user name is known. Replies reach the screen through weak pointers and are
 * dropped if it is gone. Rows are recognised by their title, because the payment reply can insert
 * one and shift the positions after it. viewWillAppear has to set datManager and userName before
 * loadData runs.
 */
#include "accounts/ForthViewController.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "phone/ShopWebScreens.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "accounts/AccountMaterialViewController.h"
#include "accounts/AvatarViewer.h"
#include "accounts/ChangeBackgroundImageViewController.h"
#include "accounts/LaterScreen.h"
#include "phone/QRCodeViewController.h"
#include "wallet/PromotionManagementController.h"
#include "wallet/TopUpViewController.h"
#include "circle/QQFriendCircleViewController.h"
#include "accounts/LoginViewController.h"
#include "accounts/MemberCornerSupport.h"
#include "accounts/SigninViewController.h"
#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/LenientNumber.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/ShareSDK.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UINib.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "accounts/AboutUsViewController.h"
#include "base/AppSettings.h"
#include "base/ChechNetStatus.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "base/ListCell.h"

using platform::Value;
using namespace ui;

namespace {

namespace fs = std::filesystem;

platform::UserDefaults& meDefaults() { return platform::UserDefaults::standardUserDefaults(); }

// Title and image name of each row in display order. The titles also act as keys: secritNet, the
// cell builder and the selection handler compare against them, so a changed title must be changed
// there too.
const std::vector<std::pair<const char*, const char*>> kNineRows = {
    {"朋友圈", "ic_friendscircle@2x"}, {"订单管理", "ic_-order"},       {"收货地址", "ic_deliveryaddress"},
    {"账户信息", "ic_accountinformation"}, {"我的二维码", "ic_qrcode"},  {"我的收藏", "ic_collection"},
    {"推广管理", "矢量智能对象"},           {"清除缓存", "ic_clean"},     {"关于", "ic_about"},
};

// The format must take exactly one double; snprintf cuts a result longer than 63 characters.
std::string format1(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The store this app is configured for. The profile, wall, balance and sign-in requests send the
// "doublestoreid" default instead, and promotionKey compares the two.
std::string storeId() { return AppSettings::current()->storeId(); }

// The caches folder, not made when it is missing (Home::cachesPath makes it).
std::string cachesFolder() { return platform::Home::libraryPath() + "/Caches"; }

}  // namespace

ForthViewController::ForthViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

// Lays everything out by hand from the screen size. On a 320 by 568 screen the table gets 568 -
// 230 - 49 = 289 points of height, and the three header buttons span 15 to 155, 165 to 235 and 240
// to 305.
void ForthViewController::loadView() {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::colorWithWhite(0.95, 1));
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Generic, so each call hands back the view with its own type for the member it is assigned
    // to. The order of calls is the stacking order: navigationBack comes after backImage and
    // therefore covers its top 64 points.
    const auto add = [&](auto view, const char* id) {
        view->setAccessibilityIdentifier(id);
        root->addSubview(view);
        return view;
    };
    backImage = add(UIImageView::initWithFrame(CGRectMake(0, 0, w, 230)), "backImage");
    backImage->setContentMode(UIViewContentModeScaleAspectFill);
    // Aspect fill scales the picture past the frame; without clipping it would spill out of the
    // 230-point header.
    backImage->setClipsToBounds(true);
    // An image view ignores touches by default, so the tap recognisers added in viewDidLoad need
    // this here and on userIcon.
    backImage->setUserInteractionEnabled(true);
    navigationBack = add(UIView::initWithFrame(CGRectMake(0, 0, w, 64)), "navigationBack");
    userIcon = add(UIImageView::initWithFrame(CGRectMake(15, 110, 70, 70)), "userIcon");
    userIcon->setUserInteractionEnabled(true);
    usernickname = add(UILabel::initWithFrame(CGRectMake(95, 118, w - 110, 22)), "usernickname");
    usernickname->setFont(UIFont::boldSystemFontOfSize(16));
    usernickname->setTextColor(UIColor::whiteColor());
    userSign = add(UILabel::initWithFrame(CGRectMake(95, 146, w - 110, 20)), "userSign");
    userSign->setFont(UIFont::systemFontOfSize(13));
    userSign->setTextColor(UIColor::whiteColor());
    const auto button = [&](const char* id, const char* title, double x, double width) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(CGRectMake(x, 190, width, 30));
        b->setTitle(title, UIControlStateNormal);
        b->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        return add(b, id);
    };
    // Starts without a title; loadBalance writes the balance into it.
    topUp = button("topUp", "", 15, w / 2 - 20);
    T_DBCode = button("T_DBCode", "签到", w / 2 + 5, w / 4 - 10);
    share = button("share", "分享", w * 3 / 4, w / 4 - 15);
    tableView = add(UITableView::initWithFrame(CGRectMake(0, 230, w, h - 230 - 49)), "tableView");
    setView(root);
}

void ForthViewController::viewDidLoad() {
    auto self = selfAs<ForthViewController>();
    viewer = AvatarViewer::create(view());
    backImage->addGestureRecognizer(
        UITapGestureRecognizer::initWithTarget(self, &ForthViewController::tapToChangeBackImage));
    userIcon->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &ForthViewController::iconTapGo));
    signOut = UIBarButtonItem::initWithTitle("退出", UIBarButtonItemStylePlain, self, &ForthViewController::signOutAction);
    signOut->setTintColor(UIColor::blackColor());
    navigationItem()->setRightBarButtonItem(signOut);
    tableView->registerNib(UINib::nibWithNibName("ListCell"), "ListCell");
    // An empty footer keeps the table from drawing separator lines for rows that do not exist.
    tableView->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView->setDataSource(self);
    tableView->setDelegate(self);
    // Half of the 70-point side, which makes the avatar a circle; a changed frame in loadView
    // needs a changed radius.
    userIcon->layer()->cornerRadius = 35;
    userIcon->layer()->masksToBounds = true;
    userIcon->layer()->borderColor = UIColor::whiteColor();
    userIcon->layer()->borderWidth = 2;
    // While disabled the button still shows its title, so it displays the balance without reacting
    // to a tap.
    topUp->setEnabled(false);
    T_DBCode->addTarget(self, &ForthViewController::showT_DBCode, UIControlEventTouchUpInside);
    share->addTarget(self, &ForthViewController::toShared, UIControlEventTouchUpInside);
    topUp->addTarget(self, &ForthViewController::toTopUpVC, UIControlEventTouchUpInside);
}

// The order matters. The name and database are set before loadData uses them, and secritNet fills
// the row lists before the table is reloaded from them.
void ForthViewController::viewWillAppear(bool) {
    if (auto nav = navigationController()) {
        nav->navigationBar()->setTintColor(UIColor::blackColor());
        NavigationBarHelper::reset(nav->navigationBar());
    }
    navigationBack->setBackgroundColor(UIColor::whiteColor());
    datManager = DatabaseManager::defaultManager();
    userName = meDefaults().stringForKey(LoginViewController::kUsernameKey).value_or("");
    secritNet();
    // Withdrawn on each appearance, so a tap on the sign-in button shows the refusal alert until
    // loadSignPermission has been answered.
    canSignin = false;
    loadData();
    tableView->reloadData();
    // Taken from the label right after loadData, so it normally holds the cached name; a name that
    // comes with a later network reply is stored at the next appearance. An empty label removes
    // the key rather than storing an empty nickname.
    const std::string shown = usernickname->text();
    if (shown.empty()) meDefaults().removeObjectForKey(LoginViewController::kNicknameKey);
    else meDefaults().setObject(LoginViewController::kNicknameKey, shown);
}

void ForthViewController::showHint(const std::string& text) { membercorner::textHint(view(), text, kHintSeconds); }

// Works in two steps: the nine fixed rows are set at once so the table has content, then the reply
// about payment rebuilds the lists, with a recharge row if payment is on. ListNameAry and
// ListTypeAry are parallel and must change together.
void ForthViewController::secritNet() {
    ListNameAry.clear();
    ListTypeAry.clear();
    for (const auto& [name, icon] : kNineRows) {
        ListNameAry.push_back(name);
        ListTypeAry.push_back(icon);
    }
    // On status 0 the nine rows stand as they are and canPay keeps its earlier value.
    if (ChechNetStatus::checkDreviceNetStatus() == 0) return;
    // A version that is missing or not a string is sent as an empty one.
    const auto version = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
    std::weak_ptr<ForthViewController> weak = selfAs<ForthViewController>();
    session_->clients().member->payEnabled(
        storeId(), version && version->is_string() ? version->get<std::string>() : std::string(),
        [weak](const api::Result<bool>& reply) {
        auto self = weak.lock();
        if (!self || !reply.ok()) return;  // a failed request changes nothing
        self->canPay = reply.value;
        // Rebuilt from empty rather than inserted into, so replies from two quick appearances
        // cannot add the recharge row twice.
        self->ListNameAry.clear();
        self->ListTypeAry.clear();
        for (const auto& [name, icon] : kNineRows) {
            // The recharge row goes in just before "账户信息": it takes index 3, "账户信息" moves to 4,
            // and each later row moves down by one.
            if (self->canPay && std::string(name) == "账户信息") {
                self->ListNameAry.push_back("话费充值");
                self->ListTypeAry.push_back("ic_telephonechargepay");
            }
            self->ListNameAry.push_back(name);
            self->ListTypeAry.push_back(icon);
        }
        self->tableView->reloadData();
    });
}

// Database first: a cached profile or wall is shown without a request for it, and the network is
// asked only when there is no row. Balance and sign-in permission have no cached form here, so
// they are requested each time a user name is known.
void ForthViewController::loadData() {
    const auto cached = datManager->selectDetailUserInfoWithName(userName);
    if (!cached.empty()) {
        accountModel = cached.front();
        reloadAccountViewData();
    } else {
        loadNetData();
    }
    const auto walls = datManager->selectBackGroundWallWithName(userName);
    if (!walls.empty()) reloadBGWall(walls.front());
    else if (!userName.empty()) loadBGNetData();
    if (userName.empty()) return;
    loadBalance();
    loadSignPermission();
}

// Only a network failure is reported to the member; other failures leave the header as it was.
void ForthViewController::loadNetData() {
    std::weak_ptr<ForthViewController> weak = selfAs<ForthViewController>();
    session_->clients().member->profile(
        userName, membercorner::defaultText("doublestoreid"), std::nullopt,
        [weak](const api::Result<api::MemberProfile>& reply) {
            auto self = weak.lock();
            if (!self) return;
            if (reply.failure == api::Failure::network) {
                self->showHint("链接超时,请检查网络");
                return;
            }
            if (!reply.ok()) return;
            self->dict = reply.value.datas;
            self->accountModel = reply.value.model;
            // Stored so that later appearances can take the profile from the database, where
            // loadData looks first.
            self->datManager->insertDetailUserInfoWithModel(*self->accountModel);
            self->reloadAccountViewData();
        });
}

// Shared by the cached and the network path, both of which set accountModel first. An absent
// avatar gets the bundled "user" picture. A missing or empty nickname falls back to the member
// name, then to an empty label, and a missing signature clears its label.
void ForthViewController::reloadAccountViewData() {
    if (!accountModel) return;
    const auto& m = *accountModel;
    if (m.member_avatar)
        ImageLoader::setImageWithURL(userIcon, membercorner::avatarURL(*m.member_avatar), UIImage::imageNamed("user"),
                                     ImageLoaderRefreshCached);
    else
        userIcon->setImage(UIImage::imageNamed("user"));
    usernickname->setText(m.member_nickname && !m.member_nickname->empty() ? *m.member_nickname
                                                                          : m.member_name.value_or(""));
    userSign->setText(m.member_signature.value_or(""));
}

// Network and server failures each show a hint, while a reply that is not JSON leaves the wall
// untouched without a word.
void ForthViewController::loadBGNetData() {
    std::weak_ptr<ForthViewController> weak = selfAs<ForthViewController>();
    session_->clients().member->wall(
        userName, membercorner::defaultText("doublestoreid"),
        [weak](const api::Result<std::optional<std::string>>& reply) {
            auto self = weak.lock();
            if (!self) return;
            if (reply.failure == api::Failure::network) {
                self->showHint("链接超时,请检查网络");
                return;
            }
            if (reply.failure == api::Failure::fail) {
                self->showHint("网络异常,请检查网络");
                return;
            }
            if (reply.failure == api::Failure::notJson) return;
            const auto& wall = reply.value;
            // Wrapped in the shape of a database row, so reloadBGWall serves both sources; a
            // missing wall travels as null.
            self->reloadBGWall(Value{{"BGWall", wall ? Value(*wall) : Value()}});
            // Only a real wall is stored. A member without one has no row, so loadData asks the
            // server again next time.
            if (wall && !wall->empty())
                self->datManager->insertBackGroundWallInfoWithString(Value{{"BGWall", *wall}, {"Name", self->userName}});
        });
}

// A row without a wall text is passed to wallURL as an empty string, with "backImage" as the
// placeholder picture.
void ForthViewController::reloadBGWall(const Value& row) {
    const auto wall = membercorner::text(row, "BGWall");
    ImageLoader::setImageWithURL(backImage, membercorner::wallURL(wall.value_or("")), UIImage::imageNamed("backImage"),
                                 ImageLoaderRefreshCached);
}

// Shortens the balance by the digits of its whole part. "1234.5" has four and gives "1234.50",
// "12345" has five and gives "1W", "9999999" has seven and gives "999W", and "12345678" has eight
// and gives "1KW". The integer division drops the remainder instead of rounding. A null pointer
// means the reply had no such field and goes on as the text "(null)", whereas a JSON null returns
// "0" at once.
std::string ForthViewController::balanceText(const Value* datas) {
    std::string text;
    if (!datas) text = "(null)";
    else if (datas->is_null()) return "0";
    else if (datas->is_string()) text = datas->get<std::string>();
    else if (datas->is_number()) text = datas->dump();
    else text = platform::toJSONString(*datas);
    // These two cases return a bare "0", without the decimals a numeric zero gets below.
    if (text == "<null>" || text.empty()) return "0";
    const long long n = platform::leadingInteger(text);
    const std::size_t d = std::to_string(n).size();
    char out[64];
    // Below five digits neighbouring floats lie less than 0.001 apart, so an amount with two
    // decimals prints unchanged despite the cast.
    if (d < 5) std::snprintf(out, sizeof out, "%.2f", static_cast<double>(static_cast<float>(platform::leadingDouble(text))));
    else if (d < 8) std::snprintf(out, sizeof out, "%lldW", n / 10000);
    else std::snprintf(out, sizeof out, "%lldKW", n / 10000000);
    return out;
}

// A network failure keeps the old title and shows a hint. A server refusal is not singled out: it
// goes through balanceText like a good reply, with whatever value the reply carries.
void ForthViewController::loadBalance() {
    std::weak_ptr<ForthViewController> weak = selfAs<ForthViewController>();
    session_->clients().member->balance(
        userName, membercorner::defaultText("doublestoreid"),
        [weak](const api::Result<std::optional<Value>>& reply) {
            auto self = weak.lock();
            if (!self) return;
            if (reply.failure == api::Failure::network) {
                self->showHint("链接超时,请检查网络");
                return;
            }
            std::string text = "0.00";  // a reply that does not decode
            if (reply.failure != api::Failure::notJson)
                text = balanceText(reply.value ? &*reply.value : nullptr);
            // Set for both states so that the text does not change while the button is
            // highlighted.
            self->topUp->setTitle(text, UIControlStateNormal);
            self->topUp->setTitle(text, UIControlStateHighlighted);
        });
}

// Uses the sign-in request with its flag false and reads only whether the reply is ok, nothing
// else from the state it returns.
void ForthViewController::loadSignPermission() {
    std::weak_ptr<ForthViewController> weak = selfAs<ForthViewController>();
    session_->clients().member->signIn(
        membercorner::defaultText("doublestoreid"), userName, false, [weak](const api::Result<api::SignInState>& reply) {
            auto self = weak.lock();
            if (!self) return;
            if (reply.failure == api::Failure::network) {
                self->showHint("链接超时,请检查网络");
                return;
            }
            // Any failure other than a network one counts as no permission; a network failure
            // returns above and leaves the false set in viewWillAppear.
            self->canSignin = reply.ok();
        });
}

// The bottom bar flag must be set before the push, since the navigation controller reads it during
// the transition. Without a navigation controller the call has no visible effect.
void ForthViewController::push(const std::shared_ptr<UIViewController>& screen) {
    screen->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

// Works before a profile has arrived too; the screen then gets no member id.
void ForthViewController::tapToChangeBackImage() {
    auto screen = ChangeBackgroundImageViewController::initWithUserID(session_, accountModel ? accountModel->member_id : std::nullopt);
    screen->setTitle("背景墙");
    // Asking for view() loads the screen's view here, before the push, so its loading code runs
    // with the title already set.
    screen->view()->setBackgroundColor(UIColor::colorWithRed(0.165, 0.161, 0.161, 1));
    push(screen);
}

// Opens whatever the avatar view holds at that moment, which can be the placeholder.
void ForthViewController::iconTapGo() { viewer->open(userIcon->image()); }

void ForthViewController::showT_DBCode() {
    if (canSignin) {
        push(SigninViewController::initWithUserName(session_, userName));
        return;
    }
    UIAlertView::initWithTitle("通知", "抱歉,您所在用户组无签到权限,请联系代理商为您开通。", nullptr, "取消")->show();
}

// The link is joined without a separator, so serverRoot() has to end in a slash. A missing slogan
// entry in the bundle is shared as an empty text.
void ForthViewController::toShared() {
    const Value params{{"text", platform::Bundle::mainBundle()->objectForInfoDictionaryKey("TVBrandSlogan").value_or(Value(""))},
                       {"image", "varomelticon"},
                       {"url", AppSettings::current()->serverRoot() + "wap/tmpl/load/download.html?storeid=" + storeId()},
                       {"title", "Varomelt"},
                       {"type", "webpage"},
                       {"clientShare", true}};
    using State = platform::services::ShareSDK::ShareState;
    // Only success and failure raise an alert; another state, such as a cancelled sheet, passes
    // silently. The callback captures nothing from the screen and can therefore run after it is
    // gone.
    platform::services::ShareSDK::showShareActionSheet(params, [](State state, const std::optional<platform::Error>& error) {
        if (state == State::Success)
            UIAlertView::initWithTitle("分享成功", "", nullptr, "确定")->show();
        else if (state == State::Fail)
            UIAlertView::initWithTitle("分享失败", error ? error->description : "", nullptr, "OK")->show();
    });
}

void ForthViewController::signOutAction() {
    // The app's HTTP client keeps neither cookies nor cached responses between requests, so
    // there is nothing of either to drop here.
    std::weak_ptr<ForthViewController> weak = selfAs<ForthViewController>();
    // Taken now and held weakly, because the answer may come when this screen is no longer in a
    // window; the callback depends on the window, not on the screen.
    std::weak_ptr<UIWindow> window = view()->window();
    // The logoff's answer comes on the main queue, so nothing waits on main for it.
    session_->chatManager()->asyncLogoffWithUnbindDeviceToken(
        false,
        [window](const std::optional<Value>&, std::shared_ptr<KQError> error) {
            // The asynchronous form reports no sign-in information; no error means ended.
            if (error) return;  // the tab stays
            // The stored sign-in key and the feed's cache are removed before the root changes, so
            // the login screen starts without them.
            LoginViewController::removeSignInKey();
            QQFriendCircleViewController::removeCache();
            auto target = window.lock();
            // The key window stands in when the original one has gone; with neither, the data is
            // cleared but the screen stays.
            if (!target) target = UIApplication::sharedApplication()->keyWindow();
            if (target)
                target->setRootViewController(
                    UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login"));
        },
        platform::DispatchQueue::main());
}

// The count follows ListNameAry, so a change to the lists needs a reloadData after it, as
// viewWillAppear and the payment reply do.
long ForthViewController::tableViewNumberOfRowsInSection(const Table&, long) { return long(ListNameAry.size()); }

std::shared_ptr<UITableViewCell> ForthViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                    const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<ListCell>(table->dequeueReusableCellWithIdentifier("ListCell", indexPath));
    // Reached when the nib does not yield a ListCell; a plain empty cell keeps the table working.
    if (!cell) return makeCell<UITableViewCell>(UITableViewCellStyleDefault, "ListCell");
    const auto row = std::size_t(indexPath.row);
    // The outlets are weak, so each is locked and skipped when its view is gone.
    if (auto image = cell->typeImage.lock()) image->setImage(UIImage::imageNamed(ListTypeAry[row]));
    if (auto name = cell->typeName.lock()) name->setText(ListNameAry[row]);
    cell->setAccessibilityIdentifier("meRow." + ListNameAry[row]);
    if (auto detail = cell->MBLabel.lock()) {
        const bool cacheRow = ListNameAry[row] == "清除缓存";
        // Set in both directions because cells are reused: one that showed the cache size may next
        // serve another row.
        detail->setHidden(!cacheRow);
        // The size is measured anew whenever this row is built, by walking the whole caches folder
        // on the main thread, so a large cache makes the row slower to appear.
        if (cacheRow) detail->setText(format1("%.1fM", folderSizeAtPath(cachesFolder())));
    }
    return cell;
}

// With a stored id of "7" and a configured store "5" the answer is "Owner" whatever the flag says;
// only when the two are equal does the is-store flag decide.
std::string ForthViewController::promotionKey() {
    if (membercorner::defaultText("doublestoreid") != storeId()) return "Owner";
    return meDefaults().boolForKey(LoginViewController::kIsStoreKey) ? "Owner" : "UnOwner";
}

// Dispatches on the title, so the inserted recharge row cannot send a tap to the wrong screen. The
// pictures and nickname passed on are those displayed at the tap, not reloaded ones.
void ForthViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, false);
    const auto index = std::size_t(indexPath.row);
    if (index >= ListNameAry.size()) return;
    const std::string title = ListNameAry[index];
    const auto avatar = userIcon->image();
    const auto wall = backImage->image();
    const std::string nick = usernickname->text();
    if (title == "朋友圈") {
        auto feed = ui::makeController<QQFriendCircleViewController>(session_);
        // All or nothing: the feed gets its header data only when avatar, nickname, user name and
        // wall are all there, and otherwise opens with none of it set from here.
        if (avatar && !nick.empty() && !userName.empty() && wall) {
            feed->userIcon = avatar;
            feed->userName = userName;
            feed->bgWall = wall;
            feed->nickName = nick;
        }
        push(feed);
    } else if (title == "订单管理" || title == "收货地址" || title == "我的收藏") {
        // The page receives the row's position: 1 and 2 for orders and addresses, but 5 for the
        // favourites, or 6 when the recharge row stands above them. Its reader has to know both.
        auto page = ui::makeController<DetailForMeViewController>(session_, long(index));
        page->setTitle(title);
        page->setHidesBottomBarWhenPushed(true);
        push(page);
    } else if (title == "话费充值") {
        // Store owners get a refusal alert in place of the recharge screen.
        if (meDefaults().boolForKey(LoginViewController::kIsStoreKey))
            UIAlertView::initWithTitle("通知", "抱歉,您是店主无法充值!", nullptr, "取消")->show();
        else
            push(TopUpViewController::initWithUsername(session_, userName));
    } else if (title == "账户信息") {
        push(AccountMaterialViewController::initWithUserName(session_, userName, "Self"));
    } else if (title == "我的二维码") {
        push(QRCodeViewController::initWithUserName(userName));
    } else if (title == "推广管理") {
        auto promotion = ui::makeController<PromotionManagementController>(session_);
        // canPay and the header data are copied at the tap; a payment reply that arrives later
        // does not reach the pushed screen.
        promotion->key = promotionKey();
        promotion->userName = userName;
        promotion->nicl = nick;
        promotion->back = wall;
        promotion->icon = avatar;
        promotion->canPay = canPay;
        push(promotion);
    } else if (title == "清除缓存") {
        clearCacheRow();
    } else if (title == "关于") {
        push(AboutUsViewController::init());
    }
}

// A folder that does not exist, or cannot be examined, ends here with the "无缓存" hint.
void ForthViewController::clearCacheRow() {
    const std::string caches = cachesFolder();
    std::error_code ec;
    if (!fs::exists(caches, ec)) {
        showHint("无缓存");
        return;
    }
    // Measured before the deletion, because the hint reports what the folder held. The reload at
    // the end makes the cache row measure it again.
    const float size = folderSizeAtPath(caches);
    clearCache(caches);
    showHint(format1("删除了%.1fMB文件", size));
    tableView->reloadData();
}

// lstat does not follow links, so a symbolic link counts with its own small size and not its
// target's. A path that cannot be read counts as 0, so a file vanishing during the walk does not
// stop the sum.
long long ForthViewController::fileSizeAtPath(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<long long>(st.st_size);
}

// Adds up the whole tree in bytes and divides by 1048576: 3670016 bytes give 3.5. Directories
// contribute the size of their own entries too. An error while walking ends the loop, and the sum
// so far is returned; no exception is thrown for it.
float ForthViewController::folderSizeAtPath(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return 0;
    long long total = 0;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        total += fileSizeAtPath(it->path().string());
    return static_cast<float>(static_cast<double>(total) / 1048576.0);
}

// Empties the folder but keeps the folder itself. The paths are collected first, since deleting
// during the walk would pull directories away from under the iterator.
void ForthViewController::clearCache(const std::string& path) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    // One by one; an entry already gone with its folder simply fails.
    for (const auto& entry : entries) {
        // A separate code for each entry, so one that cannot be deleted does not keep the rest
        // from being tried.
        std::error_code ignored;
        fs::remove_all(entry, ignored);
    }
    // The image cache is cleared on disk and in memory; with the disk alone, pictures already
    // loaded would still be served from memory.
    ImageCache::clearDisk();
    ImageCache::shared().clearMemory();
}
