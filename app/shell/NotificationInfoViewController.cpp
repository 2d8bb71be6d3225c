/*
 * Shows a notice's link in a web view, with a progress indicator laid over it in viewDidLoad and
 * hidden by the finish callback. The model has to be set before the view loads, since the address
 * is read from it once.
 */
#include "shell/NotificationInfoViewController.h"

#include <algorithm>
#include <cctype>

#include "platform/ui/UIScreen.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "session/CalculateNotiGetCount.h"
#include "session/DatabaseManager.h"
#include "shell/NotiNotUrlViewController.h"

using namespace ui;

bool NotificationInfoViewController::isWebAddress(const std::string& url) {
    const auto colon = url.find("://");
    // Something must follow the separator: for a bare https scheme colon is 5, and 5 + 3 equals
    // the size 8, so it is refused. The scheme is lowercased below, so capitals pass too.
    if (colon == std::string::npos || colon + 3 >= url.size()) return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "http" || scheme == "https";
}

void NotificationInfoViewController::loadView() {
    auto root = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    root->setBackgroundColor(UIColor::whiteColor());
    webView = UIWebView::initWithFrame(root->bounds());
    webView->setAccessibilityIdentifier("webView");
    webView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(webView);
    setView(root);
}

void NotificationInfoViewController::viewDidLoad() {
    getCount = CalculateNotiGetCount::sharedCalculateNotiGetCount();
    DManager = DatabaseManager::defaultManager();
    webView->setDelegate(selfAs<NotificationInfoViewController>());
    load = ProgressHUD::initWithView(view());
    view()->addSubview(load);
    load->setLabelText(kLoadingText);
    load->show(true);
    const std::string url = model_.url.value_or("");
    if (isWebAddress(url)) webView->loadRequest(NSURLRequest::requestWithURL(url));
    // Runs whether or not the link was loaded, so a notice with an unusable address still counts
    // as opened.
    NotiNotUrlViewController::markOpened(model_);
}

void NotificationInfoViewController::webViewDidFinishLoad(const Web&) {
    if (load) load->hide(true);
}
