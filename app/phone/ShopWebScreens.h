#pragma once
// The shop's web pages on the app server: the home page (weiShopViewController), one page per
// row of the "me" page (DetailForMeViewController) and a plain page for any address
// (DetailWebViewController). The first two take bridge addresses from their pages (ShopBridge.h):
// only while the page shown has the app server's origin, and a bridge address is never loaded.
// Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWebView.h"

class AppSession;
namespace ui {
class ProgressHUD;
class UIButton;
}

// Shop addresses under the app server root with the build's store id.
struct ShopPages {
    static std::string home(const std::string& root, const std::string& storeId);
    static std::string cart(const std::string& root, const std::string& storeId);
    static std::string ranking(const std::string& root);
    // The "me" page's rows 0-7: an address, or "朋友圈"/"占位符" (no page).
    static std::vector<std::string> meRows(const std::string& root, const std::string& storeId);
};

// The bridge half shared by the home and "me" page screens.
class ShopBridgeScreen : public ui::UIViewController, public ui::UIWebViewDelegate {
public:
    static constexpr const char* kLoadingText = "正在加载...";
    static constexpr const char* kWaitText = "请稍等";
    static constexpr const char* kNoWeChatText = "你可能没有安装微信";
    static constexpr double kToastSeconds = 2;

    explicit ShopBridgeScreen(std::shared_ptr<AppSession> session);
    ~ShopBridgeScreen() override;

    std::shared_ptr<ui::UIWebView> webView;
    std::shared_ptr<ui::ProgressHUD> loadingHud;

    void loadView() override;
    void viewDidLoad() override;
    std::optional<bool> webViewShouldStartLoadWithRequest(const Web&, const ui::NSURLRequest&,
                                                          ui::UIWebViewNavigationType) override;
    void webViewDidFinishLoad(const Web&) override;
    // Hides every progress indicator on the window.
    void hideProgressView();
    // Whether the page shown comes from the app server (scheme, host and port of its root).
    bool pageIsFromServer() const;

protected:
    void loadAddress(const std::string& address);
    std::shared_ptr<AppSession> session_;
    std::string root_, storeId_;

private:
    void actOnBridge(const std::string& address);
    platform::NotificationCenter::ObserverToken aliObserver_ = 0, wxObserver_ = 0;
};

class weiShopViewController : public ShopBridgeScreen {
public:
    using ShopBridgeScreen::ShopBridgeScreen;
    // An address to show instead of the home page.
    std::string webStr;

    void viewDidLoad() override;
    void webViewDidFinishLoad(const Web&) override;
    void openCart();
    void backWebAndController();
    void closeController();
    void webGoBack();
    // "user_service"(member, store, shop name) as a page's script calls it: the page engine
    // hands the call of an app server page's main frame here. Acts only while the page shown is
    // the app server's, with at least three arguments; false otherwise.
    bool userService(const std::vector<std::string>& arguments);
};

class DetailForMeViewController : public ShopBridgeScreen {
public:
    DetailForMeViewController(std::shared_ptr<AppSession> session, long rowNumber);
    long webIndex = 0;
    std::vector<std::string> webArray;

    void viewDidLoad() override;
    void goBack();
    void goClose();
};

class DetailWebViewController : public ui::UIViewController, public ui::UIWebViewDelegate {
public:
    explicit DetailWebViewController(std::string url) : url(std::move(url)) {}
    std::string url;
    std::shared_ptr<ui::UIWebView> webView;
    std::shared_ptr<ui::ProgressHUD> loadWeb;

    void loadView() override;
    void viewDidLoad() override;
    void webViewDidFinishLoad(const Web&) override;
    void webGoBack();
};

// The online video page with its tool bar: back, forward, reload and home (the video page).
class VazizEDViewController : public ui::UIViewController, public ui::UIWebViewDelegate {
public:
    std::shared_ptr<ui::UIWebView> webView;
    std::shared_ptr<ui::UIView> myToolBar;
    std::string homeAddress() const;

    void loadView() override;
    void viewDidLoad() override;
    void goBackBtn();
    void goForwardBtn();
    void refreshBtn();
    void goHomeBtn();

private:
    std::vector<std::pair<std::shared_ptr<ui::UIButton>, void (VazizEDViewController::*)()>> buttons_;
};

// The customer-service provider's page: the settings' "customerServicePage" (an outside
// address the build configures); nothing loads without one.
class CsOLViewController : public ui::UIViewController {
public:
    std::shared_ptr<ui::UIWebView> csolWeb;
    void loadView() override;
    void viewDidLoad() override;
};

// A numbered placeholder page; the number is kept and shown nowhere.
class RunLoopImageViewController : public ui::UIViewController {
public:
    explicit RunLoopImageViewController(long number) : number(number) {}
    long number = 0;
};
