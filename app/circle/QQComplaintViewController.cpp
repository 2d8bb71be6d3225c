/*
 * Opens a complaint page in a web view. The factory makes the controller and runs
 * initWithAccused(), which builds the page's address from the two members, the post id and a
 * stored store id, and starts loading it.
 */
#include "circle/QQComplaintViewController.h"

#include "api/FriendCircleClient.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NSURLRequest.h"

using namespace ui;

std::shared_ptr<QQComplaintViewController> QQComplaintViewController::complaintWithAccused(
    const std::string& accused, const std::string& plaintiff, const std::string& fcID) {
    auto screen = makeController<QQComplaintViewController>();
    screen->initWithAccused(accused, plaintiff, fcID);
    return screen;
}

void QQComplaintViewController::initWithAccused(const std::string& accused, const std::string& plaintiff,
                                                const std::string& fcID) {
    setTitle("投诉");
    const std::string storeId =
        platform::UserDefaults::standardUserDefaults().stringForKey("doublestoreid").value_or("");
    // The plaintiff comes first here but second in initWithAccused(). All four arguments are
    // strings, so the compiler would not notice a swap.
    address_ = api::FriendCircleClient::complaintAddress(plaintiff, accused, fcID, storeId);
    // An empty address starts no request, and the web view stays blank.
    if (!address_.empty()) webView()->loadRequest(NSURLRequest::requestWithURL(address_));
}

void QQComplaintViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    // Asking for the web view here also creates it if no request has done so.
    webView()->setFrame(view()->bounds());
}

const std::shared_ptr<UIWebView>& QQComplaintViewController::webView() {
    // Created and added to the view once; later calls return the same one, so a page being loaded
    // is kept.
    if (!webView_) {
        webView_ = UIWebView::initWithFrame(view()->bounds());
        view()->addSubview(webView_);
    }
    return webView_;
}
