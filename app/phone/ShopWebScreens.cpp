/*
 * Shows the shop's web pages and carries out what they ask of the app. ShopBridgeScreen is the
 * base for the home page and the "me" rows: its viewDidLoad sets the delegate and the loading
 * indicator, then the subclass picks an address and passes it to loadAddress. Each navigation
 * comes back through webViewShouldStartLoadWithRequest, which lets ordinary addresses load and
 * sends bridge requests to actOnBridge once the current page's origin matches root_. The remaining
 * controllers stand apart from that base and manage their own web views.
 */
#include "phone/ShopWebScreens.h"

#include "base/AppSettings.h"
#include "chatkit/messages/VelkMessageViewController.h"
#include "phone/ShopBridge.h"
#include "platform/services/AlipaySDK.h"
#include "platform/services/WXApi.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIScreenEdgePanGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"
#include "session/AppSession.h"

using namespace ui;

namespace {
constexpr const char* kCompanyName = "Varomelt";
constexpr const char* kMobile = "application/mobile.php?s=";
}  // namespace

// The pieces are joined without adding a slash after root, so root has to end with one. The other
// builders here rely on the same.
std::string ShopPages::home(const std::string& root, const std::string& storeId) {
    return root + kMobile + "/index/index/store_id/" + storeId;
}
std::string ShopPages::cart(const std::string& root, const std::string& storeId) {
    return root + kMobile + "/Cart/index/store_id/" + storeId;
}
std::string ShopPages::ranking(const std::string& root) { return root + "mobile.php?s=/AppTop/index"; }
// The position in the list is the row number, so rows without a page still need an entry. Rows 0,
// 3, 4 and 7 hold plain words, which loadAddress passes over because they do not begin with
// "http".
std::vector<std::string> ShopPages::meRows(const std::string& root, const std::string& storeId) {
    const std::string collected = root + kMobile + "Goods/collectLists/store_id/" + storeId;
    return {"朋友圈",
            root + kMobile + "/Order/index/store_id/" + storeId,
            root + kMobile + "/Address/index/store_id/" + storeId,
            "占位符",
            "占位符",
            collected,
            collected,
            "占位符"};
}

// ---- the bridge

ShopBridgeScreen::ShopBridgeScreen(std::shared_ptr<AppSession> session) : session_(std::move(session)) {
    // Without a session the app's current settings are used. If neither gives settings, root_
    // stays empty and pageIsFromServer answers false, so bridge requests are refused.
    if (auto settings = session_ ? session_->settings() : AppSettings::current()) {
        root_ = settings->serverRoot();
        storeId_ = settings->storeId();
    }
}

ShopBridgeScreen::~ShopBridgeScreen() {
    auto& centre = platform::NotificationCenter::defaultCenter();
    // The observers are added in viewDidLoad, so a screen whose view never loaded has none to
    // remove.
    if (aliObserver_) centre.removeObserver(aliObserver_);
    if (wxObserver_) centre.removeObserver(wxObserver_);
}

void ShopBridgeScreen::loadView() {
    auto root = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    root->setBackgroundColor(UIColor::whiteColor());
    webView = UIWebView::initWithFrame(root->bounds());
    webView->setAccessibilityIdentifier("webView");
    webView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    webView->setBackgroundColor(UIColor::whiteColor());
    root->addSubview(webView);
    setView(root);
}

void ShopBridgeScreen::viewDidLoad() {
    UIViewController::viewDidLoad();
    // The notification centre holds the callback until the destructor removes it. A strong
    // reference in it would keep the screen alive, and the destructor would never run.
    std::weak_ptr<ShopBridgeScreen> weak = selfAs<ShopBridgeScreen>();
    auto hide = [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->hideProgressView();
    };
    auto& centre = platform::NotificationCenter::defaultCenter();
    aliObserver_ = centre.addObserver("AliPayComplete", nullptr, nullptr, hide);
    wxObserver_ = centre.addObserver("WXPayComplete", nullptr, nullptr, hide);
    // Set here, before a subclass starts its first load, so that the first request and its finish
    // reach this screen.
    webView->setDelegate(selfAs<ShopBridgeScreen>());
    loadingHud = ProgressHUD::initWithView(view());
    view()->addSubview(loadingHud);
    loadingHud->setLabelText(kLoadingText);
    loadingHud->show(true);
}

// An address that fails either test is dropped without a message, and a loading indicator already
// on show stays. The "http" test is case-sensitive.
void ShopBridgeScreen::loadAddress(const std::string& address) {
    if (AppSettings::isAcceptableServerRoot(root_) && address.rfind("http", 0) == 0)
        webView->loadRequest(NSURLRequest::requestWithURL(address));
}

// Judges the page the web view is on now, by its current history entry, and not the address being
// requested. With no current entry the answer is false.
bool ShopBridgeScreen::pageIsFromServer() const {
    const auto history = webView ? webView->history() : std::vector<std::string>{};
    const long at = webView ? webView->historyIndex() : -1;
    if (at < 0 || at >= long(history.size())) return false;
    const std::string origin = shop::addressOrigin(history[std::size_t(at)]);
    // addressOrigin returns "" for an address it cannot read, so two unreadable addresses would
    // compare equal without the empty test.
    return !origin.empty() && origin == shop::addressOrigin(root_);
}

// Indicators are hung on the window, so a screen that is not in one hides nothing.
void ShopBridgeScreen::hideProgressView() {
    if (auto window = view()->window()) ProgressHUD::hideAllHUDsForView(window, true);
}

// Returning true lets the page load and false cancels it. Requests of every kind but Load end in
// false, Malformed ones included.
std::optional<bool> ShopBridgeScreen::webViewShouldStartLoadWithRequest(const Web&, const NSURLRequest& request,
                                                                        UIWebViewNavigationType) {
    const std::string& address = request.URL();
    const auto bridge = shop::readBridgeAddress(address);
    if (bridge.kind == shop::BridgeRequest::Load) return true;
    // Bridge addresses are never loaded; they act only from the app server's own pages.
    if (!pageIsFromServer()) {
        diagnose("shop bridge", "ignored from a page of another origin");
        return false;
    }
    actOnBridge(address);
    return false;
}

// Carries out a request without looking at the page's origin, so the caller has to check
// pageIsFromServer first, as the delegate method above does. The address is parsed again here, so
// the method needs nothing from that earlier reading.
void ShopBridgeScreen::actOnBridge(const std::string& address) {
    const auto bridge = shop::readBridgeAddress(address);
    // May be null when the view is not on screen. The indicators and the toast are then skipped,
    // but a payment request still goes out.
    auto window = view()->window();
    switch (bridge.kind) {
    case shop::BridgeRequest::Load:
        return;
    case shop::BridgeRequest::Malformed:
        diagnose("shop bridge", bridge.why);
        return;
    case shop::BridgeRequest::Wait:
        if (window) ProgressHUD::showHUDAddedTo(window, true)->setLabelText(kWaitText);
        return;
    case shop::BridgeRequest::HideWait:
        hideProgressView();
        return;
    case shop::BridgeRequest::PayWeChat: {
        // Tested before the indicator goes up, so that the early return leaves none behind.
        if (!platform::services::WXApi::isWXAppInstalled()) {
            if (window) makeToast(window, kNoWeChatText, kToastSeconds, ToastPosition::Center);
            return;
        }
        if (window) ProgressHUD::showHUDAddedTo(window, true)->setLabelText("正在连接微信服务器");
        platform::services::PayReq pay;
        pay.nonceStr = bridge.weChat.nonceStr;
        pay.package = bridge.weChat.package;
        pay.partnerId = bridge.weChat.partnerId;
        pay.prepayId = bridge.weChat.prepayId;
        pay.timeStamp = bridge.weChat.timeStamp;
        pay.sign = bridge.weChat.sign;
        platform::services::WXApi::sendReq(pay);
        // Taken down as soon as sendReq returns and without animation, so it does not wait for the
        // payment's result.
        if (window) ProgressHUD::hideAllHUDsForView(window, false);
        return;
    }
    case shop::BridgeRequest::PayAlipay:
        if (window) ProgressHUD::showHUDAddedTo(window, true)->setLabelText("正在连接支付宝服务器");
        // No callback is given. Indicators that are up when the result is announced are cleared by
        // the AliPayComplete observer from viewDidLoad.
        platform::services::AlipaySDK::defaultService()->payOrder(bridge.order, "sdkalipay", nullptr);
        hideProgressView();
        return;
    case shop::BridgeRequest::AlipayClosed: {
        // Cleared first, so that a wait indicator the page asked for does not stay up with the
        // alert.
        hideProgressView();
        auto alert = UIAlertController::alertControllerWithTitle("提示", "商家已关闭支付功能", UIAlertControllerStyleAlert);
        alert->addAction(UIAlertAction::actionWithTitle("确定", UIAlertActionStyleCancel, nullptr));
        presentViewController(alert, true, nullptr);
        return;
    }
    }
}

void ShopBridgeScreen::webViewDidFinishLoad(const Web&) {
    if (loadingHud) loadingHud->hide(true);
}

// ---- the home page

void weiShopViewController::viewDidLoad() {
    // Must come first: it sets the delegate and puts up the indicator that the load below depends
    // on.
    ShopBridgeScreen::viewDidLoad();
    auto self = selfAs<weiShopViewController>();
    setTitle(std::string(kCompanyName) + "商城");
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithImage(
        UIImage::imageNamed("ic_shoppingcart"), UIBarButtonItemStylePlain, self, &weiShopViewController::openCart));
    navigationItem()->setLeftBarButtonItems(
        {UIBarButtonItem::initWithImage(UIImage::imageNamed("ic_back"), UIBarButtonItemStylePlain, self,
                                        &weiShopViewController::backWebAndController),
         UIBarButtonItem::initWithImage(UIImage::imageNamed("ic_close"), UIBarButtonItemStylePlain, self,
                                        &weiShopViewController::closeController)});
    // The page engine gives the app server's pages (main frame only) the customer-service function.
    std::weak_ptr<weiShopViewController> weak = self;
    // Registered before the first load and tied to root_. The callback holds the screen weakly,
    // because the web view belongs to the screen and a strong reference would form a cycle. The
    // result of userService is not passed back to the page.
    webView->addScriptFunction("user_service", root_, [weak](const std::vector<std::string>& arguments) {
        if (auto screen = weak.lock()) screen->userService(arguments);
    });
    // webStr has to be set before the view loads; when it is empty the store's home page opens.
    // The ranking title is given only on an exact match with the built address.
    if (!webStr.empty()) {
        loadAddress(webStr);
        if (webStr == ShopPages::ranking(root_)) setTitle("排行榜");
    } else {
        loadAddress(ShopPages::home(root_, storeId_));
    }
    // The edge swipe only steps back through the pages. At the first page it does nothing, while
    // the back button closes the screen there.
    auto edge = UIScreenEdgePanGestureRecognizer::initWithTarget(self, &weiShopViewController::webGoBack);
    edge->setEdges(UIRectEdgeLeft);
    webView->addGestureRecognizer(edge);
}

void weiShopViewController::webViewDidFinishLoad(const Web& web) {
    ShopBridgeScreen::webViewDidFinishLoad(web);
    // The page's own title replaces the one set in viewDidLoad after each finished load, the
    // ranking title included.
    setTitle(webView->stringByEvaluatingJavaScriptFromString("document.title"));
}

void weiShopViewController::openCart() {
    auto cart = makeController<DetailWebViewController>(ShopPages::cart(root_, storeId_));
    // Has to be set before the push, since the navigation controller reads it while pushing.
    cart->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(cart, true);
}

void weiShopViewController::backWebAndController() {
    if (webView->canGoBack())
        webView->goBack();
    else
        closeController();
}

void weiShopViewController::closeController() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void weiShopViewController::webGoBack() {
    if (webView->canGoBack()) webView->goBack();
}

// Opens a customer-service chat for a page's call. The arguments are the member, the store and,
// last, the shop's name; extra ones in between are ignored. The origin is tested again here, so a
// call from a page elsewhere is refused. False means that no chat was opened.
bool weiShopViewController::userService(const std::vector<std::string>& arguments) {
    if (arguments.size() < 3 || !pageIsFromServer()) {
        diagnose("shop bridge", "user_service refused");
        return false;
    }
    const std::string& member = arguments[0];
    const std::string& store = arguments[1];
    const std::string& shopName = arguments.back();
    if (member.empty()) return false;
    std::string mainStore;
    if (auto settings = session_ ? session_->settings() : AppSettings::current())
        mainStore = settings->text("mainStoreId").value_or("");
    // The main store's chat goes by the member alone; other stores add their id. With member "m1"
    // and store "7" the result is "m1" if the main store is "7", and "m17" if it is "2" or not
    // set.
    const std::string chatter = !mainStore.empty() && store == mainStore ? member : member + store;
    auto chat = VelkMessageViewController::initWithConversationChatter(session_, chatter, 0);
    auto nav = navigationController();
    if (!chat || !nav) return false;
    chat->setTitle(shopName + "客服");
    chat->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(chat, true);
    return true;
}

// ---- the "me" page rows

DetailForMeViewController::DetailForMeViewController(std::shared_ptr<AppSession> session, long rowNumber)
    : ShopBridgeScreen(std::move(session)), webIndex(rowNumber) {}

void DetailForMeViewController::viewDidLoad() {
    ShopBridgeScreen::viewDidLoad();
    auto self = selfAs<DetailForMeViewController>();
    navigationItem()->setLeftBarButtonItems(
        {UIBarButtonItem::initWithImage(UIImage::imageNamed("ic_back"), UIBarButtonItemStylePlain, self,
                                        &DetailForMeViewController::goBack),
         UIBarButtonItem::initWithImage(UIImage::imageNamed("ic_close"), UIBarButtonItemStylePlain, self,
                                        &DetailForMeViewController::goClose)});
    // Built after the base constructor has filled root_ and storeId_, since both go into the
    // addresses.
    webArray = ShopPages::meRows(root_, storeId_);
    webView->setScalesPageToFit(true);
    // Rows outside the table, and the rows without a page, load nothing (the indicator stays).
    if (webIndex >= 0 && webIndex < long(webArray.size())) loadAddress(webArray[std::size_t(webIndex)]);
}

// Unlike the home page's back button, this one does not close the screen at the first page;
// goClose does that.
void DetailForMeViewController::goBack() {
    if (webView->canGoBack()) webView->goBack();
}

void DetailForMeViewController::goClose() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- a plain page

void DetailWebViewController::loadView() {
    auto root = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    root->setBackgroundColor(UIColor::whiteColor());
    webView = UIWebView::initWithFrame(root->bounds());
    webView->setAccessibilityIdentifier("webView");
    webView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(webView);
    setView(root);
}

void DetailWebViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // The delegate comes before the load, because webViewDidFinishLoad is what hides the indicator
    // shown below.
    webView->setDelegate(selfAs<DetailWebViewController>());
    loadWeb = ProgressHUD::initWithView(view());
    view()->addSubview(loadWeb);
    loadWeb->setLabelText(ShopBridgeScreen::kLoadingText);
    loadWeb->show(true);
    // With an empty url nothing loads, so nothing finishes and the indicator stays up.
    if (!url.empty()) webView->loadRequest(NSURLRequest::requestWithURL(url));
    auto edge = UIScreenEdgePanGestureRecognizer::initWithTarget(selfAs<DetailWebViewController>(),
                                                                 &DetailWebViewController::webGoBack);
    edge->setEdges(UIRectEdgeLeft);
    webView->addGestureRecognizer(edge);
}

void DetailWebViewController::webViewDidFinishLoad(const Web&) {
    if (loadWeb) loadWeb->hide(true);
}

void DetailWebViewController::webGoBack() {
    if (webView->canGoBack()) webView->goBack();
}

// ---- plain pages

namespace {
// Adds a web view to root that leaves bottomInset points free below it: on a root 568 points high
// an inset of 49 gives a height of 519. The flexible size keeps that gap when root is resized.
std::shared_ptr<UIWebView> fillingWebView(const std::shared_ptr<UIView>& root, double bottomInset) {
    auto frame = root->bounds();
    frame.size.height -= bottomInset;
    auto web = UIWebView::initWithFrame(frame);
    web->setAccessibilityIdentifier("webView");
    web->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(web);
    return web;
}
}  // namespace

// Returns "" when there are no settings or no server root, and goHomeBtn then loads nothing.
std::string VazizEDViewController::homeAddress() const {
    const auto settings = AppSettings::current();
    const std::string root = settings ? settings->serverRoot() : std::string();
    return root.empty() ? std::string() : root + "wap/tmpl/video_online/video.html";
}

void VazizEDViewController::loadView() {
    constexpr double kBarHeight = 49;
    auto root = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    root->setBackgroundColor(UIColor::whiteColor());
    webView = fillingWebView(root, kBarHeight);
    const auto size = root->bounds().size;
    myToolBar = UIView::initWithFrame(CGRectMake(0, size.height - kBarHeight, size.width, kBarHeight));
    myToolBar->setBackgroundColor(UIColor::whiteColor());
    root->addSubview(myToolBar);
    const std::vector<std::pair<const char*, void (VazizEDViewController::*)()>> items{
        {"后退", &VazizEDViewController::goBackBtn},
        {"前进", &VazizEDViewController::goForwardBtn},
        {"刷新", &VazizEDViewController::refreshBtn},
        {"首页", &VazizEDViewController::goHomeBtn}};
    // The buttons share the width equally: at 320 points each of the four is 80 wide, starting at
    // 0, 80, 160 and 240.
    const double width = size.width / double(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setFrame(CGRectMake(width * double(i), 0, width, kBarHeight));
        button->setTitle(items[i].first, UIControlStateNormal);
        myToolBar->addSubview(button);
        // Each button is kept with its action, and viewDidLoad connects the two later. The list is
        // only added to, so loadView is meant to run once for a screen.
        buttons_.push_back({button, items[i].second});
    }
    setView(root);
}

void VazizEDViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    webView->setDelegate(selfAs<VazizEDViewController>());
    for (auto& [button, action] : buttons_)
        button->addTarget(selfAs<VazizEDViewController>(), action, UIControlEventTouchUpInside);
    goHomeBtn();
}

void VazizEDViewController::goBackBtn() { webView->goBack(); }
void VazizEDViewController::goForwardBtn() { webView->goForward(); }
void VazizEDViewController::refreshBtn() { webView->reload(); }
// The address is worked out on each press, so a server root changed in the settings takes effect
// the next time.
void VazizEDViewController::goHomeBtn() {
    const std::string home = homeAddress();
    if (!home.empty()) webView->loadRequest(NSURLRequest::requestWithURL(home));
}

void CsOLViewController::loadView() {
    auto root = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    root->setBackgroundColor(UIColor::whiteColor());
    csolWeb = fillingWebView(root, 0);
    setView(root);
}

void CsOLViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle("在线客服");
    csolWeb->setScalesPageToFit(true);
    const auto settings = AppSettings::current();
    const std::string page = settings ? settings->text("customerServicePage").value_or("") : std::string();
    // The page address comes from the settings and loads only when it begins with one of these two
    // schemes, in lower case. If the setting is missing or has another form, no request is made
    // and the web view stays blank.
    if (page.rfind("http://", 0) == 0 || page.rfind("https://", 0) == 0)
        csolWeb->loadRequest(NSURLRequest::requestWithURL(page));
}
